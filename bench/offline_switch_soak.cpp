// A downloaded MP4 lecture switched between its qualities again and again by the real stream
// controller, played by a real GStreamer player from the vault over the stream's loopback endpoint,
// as a student who keeps changing the quality of a lecture they watch offline. Each switch goes to a
// target spread over the 96 s lecture, then plays on for 1.5 s to 7.5 s (a different hold each
// time) before the next; any failure or player error is written out with what the stream and the
// player logged around it, and the lecture is retried from there so that the run goes on.
//
// Prints how many switches landed, how far from their targets, how many failed and how, where the
// retries after them landed, how many fell back to the start, and how long the run took.
// Every wait has an outer limit. Prints figures only; never a gate.
//
// Usage: offline_switch_soak [switches [lecture.mp4]]   (300 switches of the generated 96 s lecture
// by default); run it under the busy-run tool for a loaded machine. QUORIN_SOAK_GST_DEBUG, when
// set, is GStreamer's GST_DEBUG for the run.
#include "../tests/hlsproxy/RealPlayerRun.h"
#include "../tests/net/ProcessWideSession.h"
#include "../tests/playback/StreamTestRig.h"
#include "app/AppFailure.h"
#include "app/DiagnosticLogger.h"
#include "playback/SecureMediaStream.h"
#include "testsupport/MediaFixtures.h"
#include "testsupport/RealPlayerEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using quorin::test::MediaFixtures;
using quorin::test::ProcessWideSession;
using quorin::test::RealPlayer;

namespace {

int g_switches = 300;
// A lecture of the caller's (an MP4 file) in place of the generated one.
QString g_lectureFile;
constexpr int kWaitLimitMs = 90000;

qint64 percentile(std::vector<qint64> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

class OfflineSwitchSoak : public QObject, protected StreamTestRig
{
    Q_OBJECT

    ProcessWideSession account;

    struct Figures
    {
        int landed = 0;
        int failed = 0;
        int playerErrors = 0;
        int fellBack = 0;
        int retries = 0;
        int retriesAtZero = 0;
        std::vector<qint64> landingOffsets;
        std::vector<qint64> retryOffsets;
        QStringList failures;
    };

    // What the stream, its endpoint and the controller logged lately, for a failure's report.
    void printRecentRecords(int count) const
    {
        QList<quorin::test::LogRecorder::Record> records;
        for (const auto &record : recorder->records()) {
            if (record.category == QLatin1String("secure_stream") ||
                record.category == QLatin1String("playback"))
                records.append(record);
        }
        for (qsizetype index = std::max<qsizetype>(0, records.size() - count); index < records.size();
             ++index) {
            const auto &record = records.at(index);
            QStringList fields;
            for (auto it = record.fields.cbegin(); it != record.fields.cend(); ++it)
                fields.append(it.key() + u'=' + it.value().toString());
            std::printf("    %s %s %s\n", qPrintable(record.category), qPrintable(record.event),
                        qPrintable(fields.join(u' ')));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        account.initTestCase();
        AppFailure::registerMetaType();
        QVERIFY(startProxy(Records::Detailed));
    }

    void soak()
    {
        account.init();
        QVERIFY(account.signIn(QStringLiteral("u-1")));
        QVERIFY(openOrigin());
        StreamControllerSettings settings;
        settings.downloads = [this](const QString &lectureId) { return downloads.value(lectureId); };
        makeController(settings);
        const QString lecture = QStringLiteral("lec-soak");
        const QString storedUrl = origin->url(QStringLiteral("/q/stored.mp4")).toString();
        QByteArray bytes;
        if (g_lectureFile.isEmpty()) {
            bytes = MediaFixtures::readFile(longMp4());
        } else {
            QFile given(g_lectureFile);
            QVERIFY2(given.open(QIODevice::ReadOnly), qPrintable(g_lectureFile));
            bytes = given.readAll();
        }
        QVERIFY(!bytes.isEmpty());
        QVERIFY(storeInVault(lecture, storedUrl, bytes));
        origin.reset();
        const QStringList qualities{storedUrl, QStringLiteral("https://localhost:1/q/360.mp4"),
                                    QStringLiteral("https://localhost:1/q/720.mp4")};

        RealPlayer real;
        QString lastError;
        connect(&real.player, &QMediaPlayer::errorOccurred, this,
                [&lastError](QMediaPlayer::Error, const QString &text) { lastError = text; });
        QSignalSpy completed(controller.get(), &StreamController::restorationCompleted);
        QSignalSpy fellBack(controller.get(), &StreamController::restorationFallbackToStart);
        QSignalSpy failures(controller.get(), &StreamController::playbackFailure);
        controller->attachStream(&real.player, storedUrl, lecture);
        QVERIFY(QTest::qWaitFor([&] { return !completed.isEmpty() || !failures.isEmpty(); }, kWaitLimitMs));
        QVERIFY(failures.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return real.player.duration() > 0 && real.player.position() > 500; },
                                kWaitLimitMs));
        const qint64 duration = real.player.duration();

        Figures figures;
        qint64 lastPlayed = 0;
        QElapsedTimer run;
        run.start();
        for (int index = 0; index < g_switches; ++index) {
            const qint64 target = 2000 + (qint64(index) * 7919) % (duration - 12000);
            const qint64 holdMs = 1500 + (qint64(index) * 1237) % 6000;
            const qsizetype restores = completed.size();
            const qsizetype fallbacks = fellBack.size();
            const int errors = real.errors;
            failures.clear();
            controller->selectQuality(&real.player,
                                      index % 2 == 0 ? QStringLiteral("360p") : QStringLiteral("720p"),
                                      qualities.at(index % qualities.size()), lecture, target);
            const bool ended = QTest::qWaitFor(
                [&] { return completed.size() > restores || !failures.isEmpty() || real.errors > errors; },
                kWaitLimitMs);
            bool broke = !ended || !failures.isEmpty() || real.errors > errors;
            qint64 landedAt = -1;
            if (!broke) {
                landedAt = completed.last().at(0).toLongLong();
                lastPlayed = landedAt;
                ++figures.landed;
                // Where the player stands as the restore completes: the target, a frame or two on.
                figures.landingOffsets.push_back(qAbs(real.player.position() - target));
                // Plays on for the hold, as a student watches on before the next change.
                QElapsedTimer hold;
                hold.start();
                (void)QTest::qWaitFor(
                    [&] {
                        // What the page keeps as the last stable position: a position the player
                        // reported while no restore ran.
                        if (!controller->restoring() && real.player.position() > 0)
                            lastPlayed = real.player.position();
                        return hold.elapsed() >= holdMs || !failures.isEmpty() || real.errors > errors;
                    },
                    int(holdMs) + kWaitLimitMs);
                broke = !failures.isEmpty() || real.errors > errors;
            }
            if (fellBack.size() > fallbacks)
                ++figures.fellBack;
            if (!broke)
                continue;

            // Say what happened, then retry from where the student was, and go on.
            if (real.errors > errors)
                ++figures.playerErrors;
            (void)QTest::qWaitFor([&] { return !failures.isEmpty(); }, 10000);
            const QString failure =
                failures.isEmpty() ? QStringLiteral("(no failure shown)") : failures.first().at(0).toString();
            ++figures.failed;
            figures.failures.append(failure + u'/' + lastError);
            std::printf("switch %d to %lld ms (hold %lld ms): %s, player error \"%s\", landed at %lld, "
                        "position %lld\n",
                        index, qlonglong(target), qlonglong(holdMs), qPrintable(failure),
                        qPrintable(lastError), qlonglong(landedAt), qlonglong(real.player.position()));
            printRecentRecords(40);
            std::fflush(stdout);
            const qint64 before = lastPlayed;
            const qsizetype retried = completed.size();
            failures.clear();
            // The failure offers Retry; a student may as well choose a quality again, from where
            // the page last saw the lecture play.
            if (figures.failed % 2 == 1) {
                std::printf("  retried\n");
                controller->retryStream(&real.player);
            } else {
                std::printf("  a quality chosen at %lld ms\n", qlonglong(lastPlayed));
                controller->selectQuality(&real.player, QStringLiteral("720p"), qualities.at(1), lecture,
                                          lastPlayed);
            }
            ++figures.retries;
            if (QTest::qWaitFor([&] { return completed.size() > retried || !failures.isEmpty(); },
                                kWaitLimitMs) &&
                completed.size() > retried) {
                const qint64 retryLanded = completed.last().at(0).toLongLong();
                figures.retryOffsets.push_back(retryLanded - before);
                if (retryLanded == 0)
                    ++figures.retriesAtZero;
                std::printf("  landed at %lld ms (last seen playing at %lld ms)\n", qlonglong(retryLanded),
                            qlonglong(before));
            } else {
                std::printf("  the retry did not land\n");
            }
        }
        real.player.stop();
        controller->abortStream(&real.player, QStringLiteral("stop"));

        std::printf("\n%d offline MP4 switches over a %lld s lecture in %.1f minutes:\n", g_switches,
                    qlonglong(duration / 1000), double(run.elapsed()) / 60000.0);
        std::printf("  landed                 %d\n", figures.landed);
        std::printf("  landing offset (ms)    median %lld, 90th %lld, worst %lld\n",
                    qlonglong(percentile(figures.landingOffsets, 0.5)),
                    qlonglong(percentile(figures.landingOffsets, 0.9)),
                    qlonglong(percentile(figures.landingOffsets, 1.0)));
        std::printf("  failed                 %d (player errors %d)%s%s\n", figures.failed,
                    figures.playerErrors, figures.failures.isEmpty() ? "" : ": ",
                    qPrintable(figures.failures.join(u", ")));
        std::printf("  retries                %d, at 0:00 %d\n", figures.retries, figures.retriesAtZero);
        std::printf("  fallbacks to the start %d\n", figures.fellBack);
    }
};

int main(int argc, char **argv)
{
    // The first argument, when it is a number, is the count of switches, and the next, when it
    // names an MP4 file, the lecture; the rest is Qt Test's.
    const auto takeArgument = [&argc, argv] {
        for (int index = 1; index + 1 < argc; ++index)
            argv[index] = argv[index + 1];
        --argc;
    };
    if (argc > 1 && std::atoi(argv[1]) > 0) {
        g_switches = std::atoi(argv[1]);
        takeArgument();
        if (argc > 1 && QByteArray(argv[1]).endsWith(".mp4")) {
            g_lectureFile = QString::fromLocal8Bit(argv[1]);
            takeArgument();
        }
    }
    // A soak outlasts Qt Test's five minutes for one function by far.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(24 * 3600 * 1000));
    quorin::test::prepareRealPlayerEnvironment();
    // What GStreamer says of a failure, when asked for: the player's error names no element.
    if (!qEnvironmentVariableIsEmpty("QUORIN_SOAK_GST_DEBUG"))
        qputenv("GST_DEBUG", qgetenv("QUORIN_SOAK_GST_DEBUG"));
    QGuiApplication application(argc, argv);
    OfflineSwitchSoak soak;
    return QTest::qExec(&soak, argc, argv);
}

#include "offline_switch_soak.moc"
