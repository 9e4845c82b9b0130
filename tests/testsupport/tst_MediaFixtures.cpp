/*
 * Checks that the media files the other tests lean on are what they claim to be. The two encrypted
 * renditions are decrypted with the key and IV their entries describe and compared with transport
 * stream framing or with the clear segment. The clear playlist is then served over a local HTTP
 * server and played through QMediaPlayer.
 */
#include "testsupport/Aes128Cbc.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/MediaFixtures.h"

#include <QAudioOutput>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QTest>
#include <QVideoSink>

using quorin::test::Aes128Cbc;
using quorin::test::FixtureServer;
using quorin::test::MediaFixtures;

class tst_MediaFixtures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aesSegmentDecryptsToTransportStream()
    {
        const QByteArray key = MediaFixtures::readFile(
            MediaFixtures::entry(QStringLiteral("aes")).value(QStringLiteral("keyFile")).toString());
        // The key file a player would fetch and the hex text in the entry must be the same key, or
        // tests using one would disagree with tests using the other.
        QCOMPARE(key, MediaFixtures::hexBytes(QStringLiteral("aes"), QStringLiteral("keyHex")));
        const QByteArray iv = MediaFixtures::hexBytes(QStringLiteral("aes"), QStringLiteral("ivHex"));
        const QByteArray segment = MediaFixtures::readFile(QStringLiteral("aes/segment000.ts"));

        const QByteArray plain = Aes128Cbc::decrypt(segment, key, iv);
        QVERIFY(!plain.isEmpty());
        QCOMPARE(plain.size() % 188, 0);
        // A transport stream is a run of 188-byte packets, each beginning with the sync byte 0x47.
        // Checking every packet start, not just the first, also catches a stream damaged further
        // on.
        for (qsizetype offset = 0; offset < plain.size(); offset += 188)
            QCOMPARE(quint8(plain.at(offset)), quint8(0x47));
    }

    void sequenceRenditionDecryptsUnderItsSequenceNumber()
    {
        const QJsonObject entry = MediaFixtures::entry(QStringLiteral("aesSequence"));
        const QByteArray key =
            MediaFixtures::hexBytes(QStringLiteral("aesSequence"), QStringLiteral("keyHex"));
        // HLS takes the media sequence number, as a 16-byte big-endian value, for the IV when a
        // playlist gives none. Only the last byte is filled here, so the entry's mediaSequence has
        // to stay below 256.
        QByteArray iv(16, '\0');
        iv[15] = char(entry.value(QStringLiteral("mediaSequence")).toInt());

        const QByteArray plain = Aes128Cbc::decrypt(
            MediaFixtures::readFile(QStringLiteral("aes-sequence/segment000.ts")), key, iv);
        QCOMPARE(plain, MediaFixtures::readFile(QStringLiteral("clear/segment000.ts")));
    }

    void gstreamerPlaysTheClearPlaylist()
    {
        // The player's HTTP stack cannot be told to trust the test authority: plain HTTP here.
        FixtureServer origin(FixtureServer::Transport::PlainHttp);
        QVERIFY(origin.listen());
        origin.serveDirectory(QStringLiteral("/media/"), MediaFixtures::path(QStringLiteral(".")));

        QMediaPlayer player;
        QAudioOutput audio;
        audio.setVolume(0);
        player.setAudioOutput(&audio);
        QVideoSink sink;
        player.setVideoSink(&sink);
        player.setSource(origin.url(QStringLiteral("/media/clear/index.m3u8")));
        player.play();

        // An error ends the wait as well, so a failed playback is reported by the next check at
        // once and not after the full minute.
        QTRY_VERIFY2_WITH_TIMEOUT(player.position() > 1000 || player.error() != QMediaPlayer::NoError,
                                  qPrintable(QStringLiteral("at %1 ms, state %2, status %3")
                                                 .arg(player.position())
                                                 .arg(int(player.playbackState()))
                                                 .arg(int(player.mediaStatus()))),
                                  60000);
        QCOMPARE(player.error(), QMediaPlayer::NoError);
        // The position alone does not tell where the media came from; the request count shows that
        // the segment was fetched from this server.
        QVERIFY(origin.requestCount(QStringLiteral("/media/clear/segment000.ts")) >= 1);
    }
};

QTEST_MAIN(tst_MediaFixtures)
#include "tst_MediaFixtures.moc"
