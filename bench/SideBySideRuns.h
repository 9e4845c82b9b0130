#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

// Runs this program several times at once, each run in a process of its own with its own
// arguments, so that settings fixed for a process's life (malloc's, set before its first thread)
// can be measured against each other under the same load of the machine, at the same time. Each run
// prints "figure NAME VALUE" lines among its output; they are kept apart by run, the rest of its
// output is passed on once it has ended.
namespace quorin::bench {

class SideBySideRuns
{
public:
    struct Run
    {
        QString label;
        QStringList arguments;
        QMap<QString, double> figures;
        bool succeeded = false;
    };

    void add(const QString &label, const QStringList &arguments)
    {
        m_runs.push_back({label, arguments, {}, false});
    }

    // Starts every run, waits for all of them (each within the limit), passes their output on in
    // the order they were added. Returns whether every run ended well.
    bool runAll(std::chrono::milliseconds limit)
    {
        // Each run writes into a file of its own: a pipe that nobody reads while this waits for
        // another run would fill, and stop the run at its next line.
        QTemporaryDir outputs;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (std::size_t index = 0; index < m_runs.size(); ++index) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::MergedChannels);
            process->setStandardOutputFile(outputs.filePath(QString::number(index)));
            process->start(QCoreApplication::applicationFilePath(), m_runs[index].arguments);
            processes.push_back(std::move(process));
        }
        QElapsedTimer clock;
        clock.start();
        bool allWell = true;
        for (std::size_t index = 0; index < processes.size(); ++index) {
            QProcess &process = *processes[index];
            Run &run = m_runs[index];
            const qint64 left = std::max<qint64>(1000, limit.count() - clock.elapsed());
            const bool ended = process.waitForFinished(int(std::min<qint64>(left, INT_MAX)));
            if (!ended) {
                process.kill();
                process.waitForFinished();
            }
            run.succeeded = ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
            allWell = allWell && run.succeeded;
            std::printf("\n=== %s (%s)%s\n", qPrintable(run.label),
                        qPrintable(run.arguments.join(QLatin1Char(' '))),
                        run.succeeded ? ""
                        : ended       ? ": FAILED"
                                      : ": FAILED, did not end within its limit");
            QFile output(outputs.filePath(QString::number(index)));
            const QByteArray text = output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
            static const QRegularExpression figure(QStringLiteral("^figure (\\S+) (\\S+)$"));
            for (const QByteArray &line : text.split('\n')) {
                const QRegularExpressionMatch match = figure.match(QString::fromUtf8(line));
                if (match.hasMatch())
                    run.figures.insert(match.captured(1), match.captured(2).toDouble());
                else if (!line.isEmpty())
                    std::printf("%s\n", line.constData());
            }
            std::fflush(stdout);
        }
        return allWell;
    }

    [[nodiscard]] const std::vector<Run> &runs() const { return m_runs; }

    // A run's figure; -1 when it did not print it.
    [[nodiscard]] static double figure(const Run &run, const QString &name)
    {
        return run.figures.value(name, -1);
    }

private:
    std::vector<Run> m_runs;
};

// "figure NAME VALUE", for the process that runs this one beside others.
inline void reportFigure(const char *name, double value)
{
    std::printf("figure %s %.3f\n", name, value);
}

} // namespace quorin::bench
