/*
 * Starts a server process and blocks in the constructor until its standard output names the
 * address it listens on, which every URL handed out is then built from. The process lives as long
 * as the object.
 */
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace quorin::bench {

// The built sample platform run as its own process over a media folder, on a port of its own
// choosing, so that what it does is never counted as the measured client's.
class SamplePlatformProcess
{
public:
    SamplePlatformProcess(const QString &program, const QString &mediaFolder, const QStringList &extra = {})
    {
        m_process.setProgram(program);
        m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                           QStringLiteral("--media"), mediaFolder} +
                               extra);
        // Errors go straight to the bench's own stderr, so only standard output is searched for
        // the address.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        QElapsedTimer waited;
        waited.start();
        static const QRegularExpression listening(QStringLiteral("listening on (\\S+)"));
        // Gives up when the process ends or stays silent for 30 s; m_base then stays invalid.
        while (m_process.waitForReadyRead(30000) && waited.elapsed() < 60000) {
            m_output += m_process.readAll();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_output));
            if (match.hasMatch()) {
                m_base = QUrl(match.captured(1));
                return;
            }
        }
    }

    ~SamplePlatformProcess()
    {
        // Asks first and kills after 10 s; the last wait returns at once if the process has
        // already ended.
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }

    SamplePlatformProcess(const SamplePlatformProcess &) = delete;
    SamplePlatformProcess &operator=(const SamplePlatformProcess &) = delete;

    // Check this before using base() or url().
    [[nodiscard]] bool listening() const { return m_base.isValid(); }
    [[nodiscard]] QUrl base() const { return m_base; }
    [[nodiscard]] QString url(const QString &path) const { return m_base.resolved(QUrl(path)).toString(); }

private:
    QProcess m_process;
    QByteArray m_output;
    QUrl m_base;
};

} // namespace quorin::bench
