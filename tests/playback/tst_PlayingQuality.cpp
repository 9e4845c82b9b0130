#include "ScriptedPlayer.h"
#include "StreamTestRig.h"
#include "playback/PlayingQuality.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

using State = PlayingQuality::State;
using Attach = PlayingQuality::Attach;

const QString kAuto = QStringLiteral("Auto");

} // namespace

Q_DECLARE_METATYPE(PlayingQuality::State)
Q_DECLARE_METATYPE(PlayingQuality::Attach)

// The quality the player is told of: the rule as each stream is attached, and the stream
// controller reporting it while a lecture's downloaded copy plays, whatever is asked for.
class tst_PlayingQuality : public QObject, protected StreamTestRig
{
    Q_OBJECT

    QString url(const QString &path) const { return origin->url(path).toString(); }
    QString masterUrl() const { return url(QStringLiteral("/master.m3u8")); }

    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            waitForProxyThread();
            QCoreApplication::sendPostedEvents();
        }
    }

    // A quality chosen in the menu, its switch carried through once the old stream is down.
    void choose(ScriptedPlayer &player, const QString &label, const QString &choiceUrl,
                const QString &lecture)
    {
        controller->selectQuality(&player, label, choiceUrl, lecture, player.position());
        settle();
        completeRestore(player);
    }

    // What the menu is fed.
    void compareReport(const QString &mode, const QString &shown, bool downloadPlays)
    {
        QCOMPARE(controller->requestedQuality(), mode);
        QCOMPARE(controller->qualityDisplayLabel(), shown);
        QCOMPARE(controller->playsDownload(), downloadPlays);
    }

private Q_SLOTS:
    void afterAttach_data()
    {
        QTest::addColumn<State>("before");
        QTest::addColumn<Attach>("attach");
        QTest::addColumn<State>("expected");

        const State fixedOnline{QStringLiteral("360p"), QStringLiteral("360p"), QString(), false};
        const State switching{QStringLiteral("360p"), QStringLiteral("480p"), QStringLiteral("360p"), false};
        const State download{kAuto, QStringLiteral("720p"), QString(), true};
        const State downloadAsked{QStringLiteral("360p"), QStringLiteral("720p"), QStringLiteral("360p"),
                                  true};
        const Attach downloaded720{false, true, QStringLiteral("720p")};

        QTest::newRow("opened online after a fixed quality")
            << fixedOnline << Attach{true, false, {}} << State{kAuto, {}, {}, false};
        QTest::newRow("opened online during a switch")
            << switching << Attach{true, false, {}} << State{kAuto, {}, {}, false};
        QTest::newRow("downloaded, opened after a fixed quality")
            << fixedOnline << Attach{true, true, QStringLiteral("720p")} << download;
        QTest::newRow("downloaded, opened during a switch")
            << switching << Attach{true, true, QStringLiteral("720p")} << download;
        QTest::newRow("downloaded, its quality unknown")
            << fixedOnline << Attach{true, true, {}} << State{kAuto, {}, {}, true};
        QTest::newRow("another quality asked of the download: the copy plays")
            << downloadAsked << downloaded720
            << State{QStringLiteral("360p"), QStringLiteral("720p"), {}, true};
        QTest::newRow("Auto asked of the download: the copy plays")
            << State{kAuto, QStringLiteral("720p"), {}, true} << downloaded720 << download;
        QTest::newRow("the download done while the lecture streams: the next switch plays it")
            << switching << downloaded720 << State{QStringLiteral("360p"), QStringLiteral("720p"), {}, true};
        QTest::newRow("a switch online keeps what the switch brings")
            << switching << Attach{false, false, {}} << switching;
        QTest::newRow("the download gone under a switch: its quality no longer plays")
            << downloadAsked << Attach{false, false, {}}
            << State{QStringLiteral("360p"), {}, QStringLiteral("360p"), false};
        QTest::newRow("a recovery online after the download went: nothing known plays")
            << download << Attach{false, false, {}} << State{kAuto, {}, {}, false};
    }

    void afterAttach()
    {
        QFETCH(State, before);
        QFETCH(Attach, attach);
        QFETCH(State, expected);
        const State next = PlayingQuality::afterAttach(before, attach);
        QCOMPARE(next.mode, expected.mode);
        QCOMPARE(next.active, expected.active);
        QCOMPARE(next.pending, expected.pending);
        QCOMPARE(next.downloadPlays, expected.downloadPlays);
    }

    void initTestCase() { QVERIFY(startProxy()); }

    void init()
    {
        QVERIFY(openOrigin());
        downloads.clear();
        clockMs = 1000;
        makeController();
    }

    void cleanup()
    {
        controller.reset();
        QVERIFY(closeOrigin(30000));
    }

    // After a fixed quality on another lecture, a downloaded lecture opened shows the quality it
    // was downloaded in, and keeps showing it whatever is then asked for, Auto and the same
    // quality included, a second and a third time; a lecture opened online after it starts at
    // Auto. The downloaded copy plays all along.
    void aDownloadShowsItsOwnQuality()
    {
        ScriptedPlayer player;
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-online"));
        settle();
        completeRestore(player);
        choose(player, QStringLiteral("360p"), url(QStringLiteral("/360p/index.m3u8")),
               QStringLiteral("lec-online"));
        compareReport(QStringLiteral("360p"), QStringLiteral("360p"), false);

        const QString copy = url(QStringLiteral("/720p/index.m3u8"));
        downloads.insert(QStringLiteral("lec-1"),
                         StreamSourceChoice::DownloadFacts{true, true, copy, QStringLiteral("720p")});
        QSignalSpy changed(controller.get(), &StreamController::qualityStateChanged);
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        QCOMPARE(changed.size(), 1);
        compareReport(kAuto, QStringLiteral("720p"), true);
        QVERIFY(!controller->autoQualityOn());
        settle();
        completeRestore(player);
        compareReport(kAuto, QStringLiteral("720p"), true);

        const QList<QPair<QString, QString>> asked{
            {QStringLiteral("360p"), url(QStringLiteral("/360p/index.m3u8"))},
            {kAuto, masterUrl()},
            {QStringLiteral("720p"), copy},
            {QStringLiteral("480p"), url(QStringLiteral("/480p/index.m3u8"))}};
        for (const auto &[label, choiceUrl] : asked) {
            choose(player, label, choiceUrl, QStringLiteral("lec-1"));
            QCOMPARE(controller->attachedSourceUrl(), copy);
            compareReport(label, QStringLiteral("720p"), true);
        }

        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-online"));
        compareReport(kAuto, kAuto, false);
        settle();
        completeRestore(player);
        compareReport(kAuto, kAuto, false);
    }

    // A download whose record names no quality still says that the downloaded copy plays.
    void aDownloadOfUnknownQuality()
    {
        ScriptedPlayer player;
        downloads.insert(
            QStringLiteral("lec-1"),
            StreamSourceChoice::DownloadFacts{true, true, url(QStringLiteral("/720p/index.m3u8")), {}});
        controller->attachStream(&player, masterUrl(), QStringLiteral("lec-1"));
        compareReport(kAuto, QString(), true);
    }
};

QTEST_MAIN(tst_PlayingQuality)
#include "tst_PlayingQuality.moc"
