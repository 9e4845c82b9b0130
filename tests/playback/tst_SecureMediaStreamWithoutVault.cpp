#include "media/CryptoManager.h"
#include "playback/SecureMediaStream.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Runs in a process of its own, where nothing has started the vault: without its key the offline
// file cannot be decrypted, so it must not be announced (the player would get ciphertext).
class tst_SecureMediaStreamWithoutVault : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aFileIsNotOpenedWithoutTheVault()
    {
        QVERIFY(!CryptoManager::instance()->hasSecureVault());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("lecture.enc"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(700000, 'x')), qint64(700000));
        file.close();

        // Qt Test fails the function when the expected warning never comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^SecureMediaStream: Failed to open offline file")));
        SecureMediaStream stream(path, QByteArray(16, '\0'));
        QSignalSpy announced(&stream, &SecureMediaStream::fileSizeReady);
        bool passed = false;
        QTimer::singleShot(SecureMediaStream::OfflineAnnounceDelayMs + 1, [&passed] { passed = true; });
        QVERIFY(QTest::qWaitFor([&passed] { return passed; }, 10000));
        QCOMPARE(announced.count(), 0);
        QByteArray bytes(4096, Qt::Uninitialized);
        QCOMPARE(stream.read(bytes.data(), bytes.size()), qint64(0));
    }
};

QTEST_GUILESS_MAIN(tst_SecureMediaStreamWithoutVault)
#include "tst_SecureMediaStreamWithoutVault.moc"
