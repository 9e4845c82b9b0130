/*
 * Checks that a PDF downloaded through the engine and stored encrypted reads back byte for byte,
 * and that a read which cannot succeed returns an empty array and a fixed message. A test
 * downloads from the fixture server, changes the stored copy, the record or the key where its case
 * needs that, and then calls decryptOfflinePdfData or a reading taken from offlinePdfRead. The
 * keychain and the CryptoManager singleton are shared by the data rows, so failures() puts the
 * device key back before it compares.
 */
#include "downloads/DownloadManager.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "tests/downloads/DownloadEngineHarness.h"
#include "tests/downloads/DownloadRecordsFixture.h"
#include "testsupport/DescriptorsExhausted.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using quorin::test::DescriptorsExhausted;
using quorin::test::DownloadEngineHarness;
using quorin::test::DownloadRecordsFixture;
using quorin::test::FixtureServer;
using quorin::test::InMemoryKeychain;
using quorin::test::MediaFixtures;

namespace {

const QString kLecture = QStringLiteral("r-1004");
const QString kSibling = QStringLiteral("r-1005");
// Put into the message before a read. Text still equal to it afterwards shows that the message was
// left alone, which an empty string could not tell apart from one that was cleared.
const QString kPrevious = QStringLiteral("previous text");

// Builds a key of the length CryptoManager names, in the Base64 text form the keychain item is set
// to. The bytes follow a fixed pattern, 3, 10, 17 and so on, so the key is the same on each run.
QByteArray otherDeviceKey()
{
    QByteArray key(CryptoManager::KeyBytes, '\0');
    for (int index = 0; index < key.size(); ++index)
        key[index] = char(index * 7 + 3);
    return key.toBase64();
}

} // namespace

class tst_OfflinePdf : public QObject
{
    Q_OBJECT

    DownloadEngineHarness m_harness;

    QString media(const QString &path) { return m_harness.mediaUrl(path); }

    // Downloads the URL as a PDF lecture through the engine, to completion.
    void download(DownloadManager &manager, const QString &lectureId, const QString &url)
    {
        // The spy is new for each call, so its count starts at 0 and waiting for 1 also holds for
        // a second download in the same test.
        QSignalSpy completed(&manager, &DownloadManager::downloadCompleted);
        manager.startDownload(QStringLiteral("c-101"), lectureId, url, QStringLiteral("Practice sheet"),
                              QStringLiteral("PDF"));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 60000);
    }

    // Serves the bytes at a path of the fixture server and gives its URL.
    QString served(const QString &path, const QByteArray &bytes)
    {
        m_harness.serveBytes(path, bytes);
        return m_harness.server().url(path).toString();
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void documentsComeBackWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("leadingBytes");
        QTest::newRow("lecture") << "lecture.pdf" << 0;
        QTest::newRow("handout") << "handout.pdf" << 0;
        QTest::newRow("ten junk bytes") << "lecture.pdf" << 10;
        // The signature %PDF- has five bytes, so after 1019 junk bytes it fills offsets 1019 to
        // 1023 and ends with the first 1024 bytes. One more junk byte gives the failing row
        // "signature from byte 1020" in failures_data.
        QTest::newRow("signature ends at the last byte looked at") << "lecture.pdf" << 1019;
    }

    void documentsComeBackWhole()
    {
        QFETCH(QString, name);
        QFETCH(int, leadingBytes);
        // The junk belongs to the expected result too: the read must give back the file as served,
        // not cut it to where the signature starts.
        const QByteArray document =
            QByteArray(leadingBytes, 'x') + MediaFixtures::readFile(QStringLiteral("pdf/") + name);
        const QString url = leadingBytes == 0 ? media(QStringLiteral("pdf/") + name)
                                              : served(QStringLiteral("/served/document.pdf"), document);
        DownloadManager &manager = m_harness.manager();
        download(manager, kLecture, url);

        QString message = kPrevious;
        QCOMPARE(manager.decryptOfflinePdfData(kLecture, &message), document);
        // A successful read must not write to the message, and the pointer may be left out
        // altogether, as the next call does.
        QCOMPARE(message, kPrevious);
        QCOMPARE(manager.decryptOfflinePdfData(kLecture), document);
    }

    // Two lectures hold the same URL, each in its own copy under its own IV.
    void sharedUrlKeepsTwoCopies()
    {
        const QByteArray document = MediaFixtures::readFile(QStringLiteral("pdf/handout.pdf"));
        const QString url = media(QStringLiteral("pdf/handout.pdf"));
        DownloadManager &manager = m_harness.manager();
        download(manager, kLecture, url);
        download(manager, kSibling, url);

        QCOMPARE(manager.decryptOfflinePdfData(kLecture), document);
        QCOMPARE(manager.decryptOfflinePdfData(kSibling), document);
        manager.deleteDownload(kLecture);
        QCOMPARE(manager.decryptOfflinePdfData(kSibling), document);
        QVERIFY(manager.decryptOfflinePdfData(kLecture).isEmpty());
    }

    // A reading taken now runs later on a pool thread with what it copied: the same document for
    // each of its runs, and for a download deleted since, the file's absence, never the task's.
    void aReadingRunsLaterOnAPoolThread()
    {
        const QByteArray document = MediaFixtures::readFile(QStringLiteral("pdf/handout.pdf"));
        DownloadManager &manager = m_harness.manager();
        download(manager, kLecture, media(QStringLiteral("pdf/handout.pdf")));
        // The reading is taken while the file is in place and is copied into the pool task by
        // value. result() blocks until the task ends, which keeps the runs one after another.
        const DownloadManager::OfflinePdfRead read = manager.offlinePdfRead(kLecture);
        const auto runOnPool = [&read] {
            return QtConcurrent::run([read] {
                       QString message;
                       const QByteArray plain = read(&message);
                       return std::make_pair(plain, message);
                   })
                .result();
        };
        for (int run = 1; run <= 2; ++run)
            QCOMPARE(runOnPool(), std::make_pair(document, QString()));

        manager.deleteDownload(kLecture);
        // The reading was taken before the deletion, so it meets the absence when it tries to open
        // the file. A file already gone when the read is requested gives "incomplete" instead, as
        // the "file deleted" row of failures() shows.
        QCOMPARE(runOnPool(),
                 std::make_pair(QByteArray(), QStringLiteral("Offline document data could not be opened.")));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        // The messages separate a lecture with no usable record, a path with no regular file, a
        // file that will not open, one with no bytes, and content that does not come out as a PDF.
        // A wrong key and a failed vault share the last message with a file that was never a PDF.
        const QString missing = QStringLiteral("Offline document metadata is missing.");
        const QString incomplete = QStringLiteral("Offline document data is incomplete.");
        const QString corrupt = QStringLiteral("Offline document data is corrupt or cannot be decrypted.");
        QTest::newRow("unknown lecture") << "unknown" << missing;
        QTest::newRow("no resource list") << "no resources" << missing;
        QTest::newRow("file deleted") << "deleted" << incomplete;
        QTest::newRow("folder in its place") << "folder" << incomplete;
        QTest::newRow("no descriptor left")
            << "descriptors" << QStringLiteral("Offline document data could not be opened.");
        QTest::newRow("zero length") << "empty" << QStringLiteral("Offline document data is empty.");
        QTest::newRow("not a PDF") << "not a pdf" << corrupt;
        QTest::newRow("signature from byte 1020") << "late signature" << corrupt;
        QTest::newRow("another device key") << "other key" << corrupt;
        QTest::newRow("vault failed") << "vault failed" << corrupt;
    }

    void failures()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);

        // This record has the type PDF but an empty resourceUrls list. It is stored before the
        // manager is fetched, and no download is started for it, so the read meets a lecture on
        // record with no file to name.
        if (situation == QLatin1String("no resources")) {
            QJsonObject record = DownloadRecordsFixture::fileRecord(kLecture);
            record.insert(QStringLiteral("type"), QStringLiteral("PDF"));
            record.insert(QStringLiteral("resourceUrls"), QJsonArray());
            DownloadRecordsFixture::storeRecords({record});
        }
        DownloadManager &manager = m_harness.manager();
        QString url = media(QStringLiteral("pdf/lecture.pdf"));
        if (situation == QLatin1String("not a pdf"))
            url = media(QStringLiteral("pdf/not-a-pdf.pdf"));
        if (situation == QLatin1String("late signature"))
            url = served(QStringLiteral("/served/late.pdf"),
                         QByteArray(1020, 'x') + MediaFixtures::readFile(QStringLiteral("pdf/lecture.pdf")));
        if (situation != QLatin1String("unknown") && situation != QLatin1String("no resources"))
            download(manager, kLecture, url);
        const QString copy = DownloadEngineHarness::permanentPath(kLecture, url);

        InMemoryKeychain &keychain = m_harness.net().keychain();
        const std::optional<QString> deviceKey = keychain.value(CryptoManager::masterKeyItem());
        if (situation == QLatin1String("deleted")) {
            QVERIFY(QFile::remove(copy));
        } else if (situation == QLatin1String("folder")) {
            QVERIFY(QFile::remove(copy));
            QVERIFY(QDir().mkpath(copy));
        } else if (situation == QLatin1String("empty")) {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        } else if (situation == QLatin1String("other key")) {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The encrypted bytes are saved first, since init() below may remove the file. The
            // file has to be closed as well, because QFile refuses to open again while it is open.
            const QByteArray encrypted = file.readAll();
            file.close();
            keychain.setValue(CryptoManager::masterKeyItem(), QString::fromLatin1(otherDeviceKey()));
            CryptoManager::instance()->init();
            QVERIFY(CryptoManager::instance()->hasSecureVault());
            // The start under a new key may empty a cache written under the old one; the copy is
            // put back to be read as a computer with another key would read it.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(encrypted), encrypted.size());
            file.close();
        } else if (situation == QLatin1String("vault failed")) {
            // The fault is in force just for this init(). Clearing it afterwards leaves the
            // manager in the Failed state it reached, while the keychain works again for the
            // restore below.
            keychain.fail(InMemoryKeychain::Operation::Copy, QStringLiteral("The keyring is locked"));
            CryptoManager::instance()->init();
            keychain.clearFaults();
            QCOMPARE(CryptoManager::instance()->vaultState(), CryptoManager::Failed);
        }

        QByteArray withMessage;
        QByteArray withoutMessage;
        QString received = kPrevious;
        {
            // The object lives just for the two reads. It is gone at the end of the block, before
            // the vault is restored and the results are compared, as that work may need
            // descriptors of its own.
            std::unique_ptr<DescriptorsExhausted> exhausted;
            if (situation == QLatin1String("descriptors"))
                exhausted = std::make_unique<DescriptorsExhausted>();
            withMessage = manager.decryptOfflinePdfData(kLecture, &received);
            withoutMessage = manager.decryptOfflinePdfData(kLecture);
        }

        // A QCOMPARE that fails returns from the test, so the key and the vault are put back
        // before the comparisons; otherwise a failing comparison would leave the singleton without
        // its key for the rows after it.
        if (situation == QLatin1String("other key") || situation == QLatin1String("vault failed")) {
            if (deviceKey)
                keychain.setValue(CryptoManager::masterKeyItem(), *deviceKey);
            CryptoManager::instance()->init();
            QVERIFY(CryptoManager::instance()->hasSecureVault());
        }
        QCOMPARE(received, message);
        QVERIFY(withMessage.isEmpty());
        QVERIFY(withoutMessage.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_OfflinePdf)
#include "tst_OfflinePdf.moc"
