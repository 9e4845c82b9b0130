/*
 * Runs a real download client as a child process, kills it halfway through a download, and checks
 * that a second child picks up from what the first left on disk. The fixture server lives in the
 * test process and its handlers read two flags at each request, so a test can slow or stall the
 * first run and free the second. The children take text commands on standard input and answer in
 * lines on standard output. This process reads the same records, cache folder and device key to
 * compare decrypted files with the bytes served. Setup must come first, because it creates the
 * finished lecture that each test checks at its end.
 */
#include "app/PreferencesStore.h"
#include "media/CryptoManager.h"
#include "media/ResourceCache.h"
#include "net/CredentialStore.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/JwtMaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>
#include <memory>

using quorin::test::FixtureServer;

namespace {

const QString kDone = QStringLiteral("l-done");
const QString kFile = QStringLiteral("l-file");
const QString kHls = QStringLiteral("l-hls");
// 8 MiB sent at 1 MiB a second takes about eight seconds, so the 50 percent mark comes after about
// four and leaves time to kill the process before the file is complete.
constexpr qsizetype kFileBytes = 8 * 1024 * 1024;
constexpr int kSegments = 16;
constexpr qsizetype kSegmentBytes = 160 * 1024;
// Segments from this one on hang in the first process, so that it dies with jobs in flight.
constexpr int kFirstHeldSegment = 8;

// The size is also the seed: equal sizes give equal bytes on every run, so content that must
// differ has to be asked for with different sizes.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator{quint32(size)};
    for (qsizetype index = 0; index < size; ++index)
        bytes[index] = char(generator.generate() & 0xff);
    return bytes;
}

// Pads the index to three digits, so 7 gives seg007.ts. The playlist, the routes and the expected
// URLs all take their names from here and so agree.
QString segmentName(int index)
{
    return QStringLiteral("seg%1.ts").arg(index, 3, 10, QLatin1Char('0'));
}

// One client process: the real manager, driven through its standard input (download_child.cpp).
class Client
{
public:
    // True only once the child has printed its ready line. The output handler is connected before
    // the process starts, so that line cannot be missed.
    bool start(const QString &apiBase)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORIN_API_BASE_URL"), apiBase);
        environment.insert(QStringLiteral("QUORIN_CA_FILE"), FixtureServer::certificateAuthorityFile());
        environment.remove(QStringLiteral("QUORIN_LOG_CONSOLE"));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            // Output can arrive cut in the middle of a line. The unfinished tail stays in the
            // process buffer until its newline comes, so m_lines holds whole lines only.
            while (m_process.canReadLine())
                m_lines.append(m_process.readLine().trimmed());
        });
        m_process.start(QStringLiteral(QUORIN_DOWNLOAD_CHILD));
        return m_process.waitForStarted() && waitFor("ready");
    }

    void send(const QString &command) { m_process.write(command.toUtf8() + '\n'); }

    // The first line from `from` on that starts with the prefix, once it came.
    bool waitFor(const QByteArray &prefix, int timeoutMs = 60000)
    {
        // Waiting here runs the event loop, which is what lets the output handler fill m_lines. A
        // child that exits ends the wait early, and the second look then decides: a line that
        // arrived before the exit still counts. A matching line received earlier satisfies the
        // wait at once, so callers that expect a fresh answer must remove the old one first.
        return QTest::qWaitFor(
                   [&] { return !line(prefix).isNull() || m_process.state() == QProcess::NotRunning; },
                   timeoutMs) &&
               !line(prefix).isNull();
    }

    // Gives the oldest match, or a null array when there is none, which waitFor relies on to tell
    // the two apart.
    [[nodiscard]] QByteArray line(const QByteArray &prefix) const
    {
        for (const QByteArray &line : m_lines) {
            if (line.startsWith(prefix))
                return line;
        }
        return {};
    }

    // The highest percent reported for a lecture.
    [[nodiscard]] int percent(const QString &lectureId) const
    {
        // Stays at -1 when nothing was reported, which keeps that case apart from a reported 0.
        // The space that ends the prefix stops one lecture id from matching a longer id that
        // begins with it.
        int highest = -1;
        const QByteArray prefix = "progress " + lectureId.toUtf8() + ' ';
        for (const QByteArray &line : m_lines) {
            if (line.startsWith(prefix))
                highest = qMax(highest, line.mid(prefix.size()).toInt());
        }
        return highest;
    }

    [[nodiscard]] QList<QByteArray> lines() const { return m_lines; }

    QJsonObject row(const QString &lectureId)
    {
        // Without this an answer to an earlier call would satisfy waitFor and the row returned
        // would be stale.
        m_lines.removeIf([](const QByteArray &line) { return line.startsWith("rows "); });
        send(QStringLiteral("rows"));
        if (!waitFor("rows "))
            return {};
        // The first five characters are the word "rows" and its space; the rest is a JSON array.
        // An empty object comes back when no row has this id.
        for (const QJsonValue &row : QJsonDocument::fromJson(line("rows ").mid(5)).array()) {
            if (row.toObject().value(QStringLiteral("lectureId")).toString() == lectureId)
                return row.toObject();
        }
        return {};
    }

    // A round trip through the manager's own network access: whatever it sent before has reached
    // the server when this returns true.
    bool barrier(const QUrl &url)
    {
        m_lines.removeIf([](const QByteArray &line) { return line.startsWith("barrier"); });
        send(QStringLiteral("barrier ") + url.toString());
        // The prefix also matches a longer line that begins with the same word, and only the bare
        // word counts as success.
        return waitFor("barrier") && line("barrier") == "barrier";
    }

    bool kill()
    {
        // The child gets no chance to save or clean up. The crash status then confirms that it was
        // really killed and had not already ended by itself.
        m_process.kill();
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::CrashExit;
    }

    // An orderly end: a crash or a non-zero exit code during shutdown makes this false as well as
    // a time-out.
    bool quit()
    {
        send(QStringLiteral("quit"));
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

    // Reading empties the buffer, so a second call returns only what arrived since the first.
    [[nodiscard]] QByteArray errors() { return m_process.readAllStandardError(); }

    // A failed check returns from the test function early; this keeps the child from outliving it
    // and still using the shared records and cache.
    ~Client()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

} // namespace

// Downloads survive the client being killed: a second process finds each unfinished lecture
// paused, asks for nothing until the user resumes it, then fetches only what is missing; a
// finished lecture is never touched. Both processes read one device key from the session's
// Secret Service.
class tst_DownloadRestart : public QObject
{
    Q_OBJECT

private:
    FixtureServer m_server;
    std::unique_ptr<ResourceCache> m_cache;
    QByteArray m_doneBytes = randomBytes(200 * 1024 + 11);
    QByteArray m_fileBytes = randomBytes(kFileBytes);
    QList<QByteArray> m_segments;
    // Bytes a second of the single file; 0 sends it at once.
    qint64 m_fileRate = 0;
    // Like the rate above, this is read when a request arrives, so changing it affects the next
    // requests without setting new routes.
    bool m_holdLaterSegments = false;
    // The finished lecture's record and stored file as they stood after setup, the reference for
    // verifyDoneLectureUntouched.
    QJsonObject m_doneRecord;
    QByteArray m_donePermanentFile;

    [[nodiscard]] QString apiBase() const { return m_server.url(QStringLiteral("/api/v1/")).toString(); }
    [[nodiscard]] QString mediaUrl(const QString &path) const
    {
        return m_server.url(QStringLiteral("/media/") + path).toString();
    }
    // The playlist comes first, so segment i is at position i + 1 and the list has 17 entries.
    [[nodiscard]] QStringList hlsResources() const
    {
        QStringList urls{mediaUrl(QStringLiteral("hls/index.m3u8"))};
        for (int index = 0; index < kSegments; ++index)
            urls.append(mediaUrl(QStringLiteral("hls/") + segmentName(index)));
        return urls;
    }

    // The segment names are relative, so they resolve against the playlist's own URL and land
    // under /media/hls/.
    static QByteArray playlist()
    {
        QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
        for (int index = 0; index < kSegments; ++index)
            text += "#EXTINF:2.0,\n" + segmentName(index).toLatin1() + '\n';
        return text + "#EXT-X-ENDLIST\n";
    }

    // Opens the store anew at each call instead of keeping it, since the children write the
    // records between calls. An unknown lecture gives an empty object.
    static QJsonObject storedRecord(const QString &lectureId)
    {
        const auto store = quorin::PreferencesStore::open();
        const QJsonArray records =
            QJsonDocument::fromJson(store->value(QStringLiteral("OfflineDownloads")).toString().toUtf8())
                .array();
        for (const QJsonValue &record : records) {
            if (record.toObject().value(QStringLiteral("lectureId")).toString() == lectureId)
                return record.toObject();
        }
        return {};
    }

    // Needs m_cache, so it can be called only after setup has created it.
    [[nodiscard]] QString permanentPath(const QString &lectureId, const QString &url) const
    {
        return m_cache->getPermanentPath(ResourceCache::vaultKey(lectureId, url));
    }

    // A file that cannot be opened reads as empty, just like one with no content.
    [[nodiscard]] static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The plaintext of a lecture's permanent copy of one resource, decrypted under the record's IV.
    [[nodiscard]] QByteArray decrypted(const QString &lectureId, const QString &url) const
    {
        const QByteArray masterIv =
            QByteArray::fromBase64(storedRecord(lectureId).value(QStringLiteral("iv")).toString().toLatin1());
        const QByteArray stored = readFile(permanentPath(lectureId, url));
        if (masterIv.size() != 16 || stored.isEmpty())
            return {};
        // The record holds one IV for the lecture, and each resource's own IV is derived from it
        // and the URL. The URL must therefore be the one the resource was stored under. The offset
        // is 0 because the file is decrypted whole.
        return CryptoManager::instance()->processChunk(stored, 0, CryptoManager::itemIv(masterIv, url));
    }

    // The barrier's own request has a path outside /media/ and so is not counted.
    [[nodiscard]] int mediaRequests() const
    {
        int count = 0;
        for (const FixtureServer::Request &request : m_server.requests())
            count += request.path.startsWith("/media/") ? 1 : 0;
        return count;
    }

    [[nodiscard]] QStringList stagingFiles() const
    {
        return QDir(m_cache->root()).entryList({QStringLiteral("*.download-*")}, QDir::Files);
    }

    // A failed comparison returns from this helper only, not from the test that called it, so the
    // tests call it as their last step.
    void verifyDoneLectureUntouched()
    {
        QCOMPARE(storedRecord(kDone), m_doneRecord);
        QCOMPARE(readFile(permanentPath(kDone, mediaUrl(QStringLiteral("done.mp4")))), m_donePermanentFile);
    }

    void addRoutes()
    {
        m_server.setHandler(QStringLiteral("/media/done.mp4"), [this](const FixtureServer::Request &) {
            return FixtureServer::Response(200, m_doneBytes);
        });
        m_server.setHandler(QStringLiteral("/media/file.mp4"), [this](const FixtureServer::Request &) {
            FixtureServer::Response answer(200, m_fileBytes, "video/mp4");
            answer.bytesPerSecond = m_fileRate;
            return answer;
        });
        m_server.setHandler(QStringLiteral("/media/hls/index.m3u8"), [](const FixtureServer::Request &) {
            return FixtureServer::Response(200, playlist(), "application/vnd.apple.mpegurl");
        });
        for (int index = 0; index < kSegments; ++index) {
            m_server.setHandler(QStringLiteral("/media/hls/") + segmentName(index),
                                [this, index](const FixtureServer::Request &) {
                                    FixtureServer::Response answer(200, m_segments.at(index), "video/mp2t");
                                    // The first 1024 bytes go out and then the answer stalls,
                                    // which leaves the child with a job that has begun but cannot
                                    // finish.
                                    if (m_holdLaterSegments && index >= kFirstHeldSegment)
                                        answer.stallAfterBodyBytes = 1024;
                                    return answer;
                                });
        }
        m_server.setResponse(QStringLiteral("/barrier"), FixtureServer::Response(200, "ok", "text/plain"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        // Adding the index gives each segment its own length and seed, so a segment stored under
        // the wrong name would not compare equal.
        for (int index = 0; index < kSegments; ++index)
            m_segments.append(randomBytes(kSegmentBytes + index));
        addRoutes();
        QVERIFY(m_server.listen());

        // Signed in as after an earlier run: the tokens wait in the keychain the children read.
        const auto keychain = CredentialStore::createNative();
        QVERIFY(keychain->write(
            QStringLiteral("accessToken"),
            QString::fromLatin1(quorin::test::JwtMaker::expiringIn(3600, QStringLiteral("u-1")))));
        QVERIFY(keychain->write(QStringLiteral("refreshToken"), QStringLiteral("refresh-u-1")));

        // A finished lecture, stored before anything is killed.
        {
            Client client;
            QVERIFY(client.start(apiBase()));
            client.send(QStringLiteral("start %1 %2").arg(kDone, mediaUrl(QStringLiteral("done.mp4"))));
            QVERIFY2(client.waitFor("completed " + kDone.toUtf8()), client.errors().constData());
            QVERIFY(client.quit());
        }

        // This process reads what the children wrote: the same device key, the same cache folder,
        // never cleaned up from here.
        CryptoManager::instance()->init();
        QVERIFY(CryptoManager::instance()->hasSecureVault());
        ResourceCache::Settings settings = ResourceCache::Settings::production();
        // A day, far longer than the tests run, so that this process's cache removes nothing the
        // children are working with.
        settings.firstCleanupDelayMs = 24 * 3600 * 1000;
        settings.cleanupPeriodMs = 24 * 3600 * 1000;
        m_cache = std::make_unique<ResourceCache>(settings);

        m_doneRecord = storedRecord(kDone);
        // An empty snapshot would later compare equal to a record that had vanished, so it is
        // ruled out here; the stored file is checked likewise.
        QVERIFY(!m_doneRecord.isEmpty());
        m_donePermanentFile = readFile(permanentPath(kDone, mediaUrl(QStringLiteral("done.mp4"))));
        QVERIFY(!m_donePermanentFile.isEmpty());
        QCOMPARE(decrypted(kDone, mediaUrl(QStringLiteral("done.mp4"))), m_doneBytes);
    }

    void cleanupTestCase() { m_cache.reset(); }

    void singleFileKilledHalfWay()
    {
        const QString url = mediaUrl(QStringLiteral("file.mp4"));
        m_fileRate = 1024 * 1024;
        {
            Client first;
            QVERIFY(first.start(apiBase()));
            first.send(QStringLiteral("start %1 %2").arg(kFile, url));
            QVERIFY(QTest::qWaitFor([&] { return first.percent(kFile) >= 50; }, 60000));
            QVERIFY(first.kill());
        }
        const qint64 sizeAfterKill =
            QFileInfo(m_cache->getPartialPath(ResourceCache::vaultKey(kFile, url))).size();
        // The 50 percent reported must already be in the file, so at least 4194304 of the 8388608
        // bytes are there. A full file would leave nothing to resume.
        QVERIFY2(sizeAfterKill >= kFileBytes / 2 && sizeAfterKill < kFileBytes,
                 qPrintable(QString::number(sizeAfterKill)));

        // The rate is lifted and the log emptied before the second child starts, so the requests
        // counted below are all its own.
        m_fileRate = 0;
        m_server.clearLog();
        Client second;
        QVERIFY(second.start(apiBase()));
        const QJsonObject row = second.row(kFile);
        QCOMPARE(row.value(QStringLiteral("isPaused")).toBool(), true);
        QCOMPARE(row.value(QStringLiteral("isDamaged")).toBool(), false);
        QCOMPARE(row.value(QStringLiteral("isDownloaded")).toBool(), false);
        // What the file holds, not the last progress the killed process happened to save.
        QCOMPARE(row.value(QStringLiteral("progress")).toDouble(),
                 double(sizeAfterKill) / double(kFileBytes));
        // Without this round trip a count of 0 could just mean that a request was still on its
        // way.
        QVERIFY(second.barrier(m_server.url(QStringLiteral("/barrier"))));
        QCOMPARE(mediaRequests(), 0);
        QVERIFY(second.line("progress " + kFile.toUtf8()).isNull());

        second.send(QStringLiteral("resume ") + kFile);
        QVERIFY2(second.waitFor("completed " + kFile.toUtf8()), second.errors().constData());
        const QList<FixtureServer::Request> requests = m_server.requests(QStringLiteral("/media/file.mp4"));
        QCOMPARE(requests.size(), 1);
        // A partial file of 5242880 bytes, for example, must be continued with "bytes=5242880-":
        // no stored byte is asked for again.
        QCOMPARE(requests.first().header("Range"), "bytes=" + QByteArray::number(sizeAfterKill) + '-');
        QVERIFY(second.quit());
        QVERIFY(decrypted(kFile, url) == m_fileBytes);
        verifyDoneLectureUntouched();
    }

    void hlsKilledHalfWay()
    {
        const QStringList resources = hlsResources();
        m_holdLaterSegments = true;
        {
            Client first;
            QVERIFY(first.start(apiBase()));
            first.send(QStringLiteral("start %1 %2").arg(kHls, resources.first()));
            // The first segments published, the later ones in flight with their staging files.
            const int publishedPercent = (1 + kFirstHeldSegment) * 100 / resources.size();
            // publishedPercent is 9 * 100 / 17 = 52 in whole numbers, for the playlist and
            // segments 0 to 7. Four requests in flight show that held segments have been asked for
            // too.
            QVERIFY(QTest::qWaitFor(
                [&] { return first.percent(kHls) >= publishedPercent && m_server.requestsInFlight() >= 4; },
                60000));
            // A request can be in flight before its staging file exists, so the files are awaited
            // separately.
            QVERIFY(QTest::qWaitFor([&] { return stagingFiles().size() >= 4; }, 10000));
            QVERIFY(first.kill());
        }
        // Taken from the disk after the kill, since the exact moment of death decides which
        // resources were published.
        QStringList missing;
        for (const QString &url : resources) {
            if (!QFile::exists(permanentPath(kHls, url)))
                missing.append(url);
        }
        QVERIFY(!missing.isEmpty() && missing.size() < resources.size());

        m_holdLaterSegments = false;
        m_server.clearLog();
        Client second;
        QVERIFY(second.start(apiBase()));
        const QJsonObject row = second.row(kHls);
        QCOMPARE(row.value(QStringLiteral("isPaused")).toBool(), true);
        QCOMPARE(row.value(QStringLiteral("isDamaged")).toBool(), false);
        // The first child left at least four of these, and they must be gone by the time the
        // second has answered with its rows.
        QCOMPARE(stagingFiles(), QStringList());
        QVERIFY(second.barrier(m_server.url(QStringLiteral("/barrier"))));
        QCOMPARE(mediaRequests(), 0);

        second.send(QStringLiteral("resume ") + kHls);
        QVERIFY2(second.waitFor("completed " + kHls.toUtf8()), second.errors().constData());
        QStringList requested;
        for (const FixtureServer::Request &request : m_server.requests()) {
            if (request.path.startsWith("/media/hls/"))
                requested.append(m_server.url(QString::fromUtf8(request.path)).toString());
        }
        // Segments can be requested in any order, so both lists are sorted. Duplicates stay in,
        // which makes a resource fetched twice fail the comparison.
        std::sort(requested.begin(), requested.end());
        std::sort(missing.begin(), missing.end());
        QCOMPARE(requested, missing);
        QVERIFY(second.quit());

        QCOMPARE(decrypted(kHls, resources.first()), playlist());
        for (int index = 0; index < kSegments; ++index)
            QVERIFY2(decrypted(kHls, resources.at(index + 1)) == m_segments.at(index),
                     qPrintable(segmentName(index)));
        verifyDoneLectureUntouched();
    }
};

QTEST_GUILESS_MAIN(tst_DownloadRestart)
#include "tst_DownloadRestart.moc"
