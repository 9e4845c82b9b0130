/*
 * Drives a telemetry client against a local HTTPS fixture server and checks what it queues, saves,
 * posts and announces. Records enter through accept or the logger, are held in the buffer and
 * mirrored in a queue file, and leave in batches posted to the server. A seam swaps every delay
 * the client asks for with one from m_waits and notes the requested value in m_asked, so real
 * durations are checked without being waited for. A wait must be set before the step that makes
 * the client ask for it. Each test gets a fresh server and default waits, and starts its own
 * client.
 */
#include "app/DiagnosticLogger.h"
#include "app/Endpoints.h"
#include "app/SettingsController.h"
#include "app/TelemetryClient.h"
#include "app/TelemetryPolicy.h"
#include "testsupport/FileSizeLimit.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/SmallVolume.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <map>
#include <memory>
#include <sys/stat.h>

using quorin::test::FixtureServer;
using Delay = TelemetryClient::Delay;
using Response = FixtureServer::Response;

namespace {

const QString kLogs = QStringLiteral("/v1/logs");
// No answer is configured for this path, and none is needed: a response with any HTTP status
// proves that the round trip took place.
const QString kBarrier = QStringLiteral("/barrier");
// Long enough that the wait never ends within a test.
constexpr int kNever = 600000;
// Ends only a failing run: every wait below is for something the client does next.
constexpr int kEventBoundMs = 60000;

// The policy's result is dereferenced without a check, so callers must pass a category, name and
// fields that the policy turns into an event.
QJsonObject makeEvent(const QString &category, const QString &event, const QVariantMap &fields = {})
{
    return *TelemetryPolicy::event(category, QStringLiteral("info"), event, fields, false);
}

// The running number in each name lets a test tell from a posted record which place in the queue
// it came from.
QJsonArray makeEvents(int count, const QString &category = QStringLiteral("app"))
{
    QJsonArray events;
    for (int i = 0; i < count; ++i)
        events.append(makeEvent(category, QStringLiteral("event_%1").arg(i)));
    return events;
}

// Walks to the first resource, its first scope and the records in it. Qt's JSON accessors give
// empty values for whatever is absent, so a body of another shape yields an empty array and fails
// the caller's size check instead of crashing.
QJsonArray logRecordsOf(const FixtureServer::Request &request)
{
    return QJsonDocument::fromJson(request.body)
        .object()
        .value(QStringLiteral("resourceLogs"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("scopeLogs"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("logRecords"))
        .toArray();
}

// QJsonObject returns its keys sorted, so the result can be compared with a fixed list whatever
// order the sender wrote them in.
QStringList keysOf(const QJsonValue &value)
{
    return value.toObject().keys();
}

// A status of 200 with a body of 100 bytes, of which 10 are sent before the connection drops. It
// tests that a good status alone does not make a post successful.
Response dropped()
{
    Response response(200, QByteArray(100, 'x'), "application/json");
    response.dropAfterBodyBytes = 10;
    return response;
}

} // namespace

class tst_TelemetryClient : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FixtureServer> m_server;
    std::unique_ptr<TelemetryClient> m_client;
    std::map<Delay, int> m_waits;                    // what each delay lasts in this test
    QList<QPair<Delay, int>> m_asked;                // every delay the client asked for, in order
    QList<TelemetryClient::TransportState> m_states; // every state announced, in order

    // Replaces any earlier client and hooks up both recorders before returning. The caller still
    // has to call start, which lets it set waits or add connections first and ensures that even
    // the first delay is recorded.
    TelemetryClient *makeClient(const QUrl &endpoint)
    {
        m_client = std::make_unique<TelemetryClient>(endpoint);
        m_client->setDelaySeam([this](Delay delay, int requestedMs) {
            m_asked.append({delay, requestedMs});
            // The lookup throws for a delay without an entry, so a new kind of delay needs a
            // default in init as well.
            return m_waits.at(delay);
        });
        connect(m_client.get(), &TelemetryClient::transportStateChanged, this,
                [this] { m_states.append(m_client->transportState()); });
        return m_client.get();
    }

    TelemetryClient *makeClient() { return makeClient(m_server->url(QStringLiteral("/"))); }

    // One round trip to the fixture server through the client's own network access, behind
    // whatever the client has posted so far: a post made before it has reached the server when
    // the answer is in.
    bool roundTripThroughTheClient(TelemetryClient *client)
    {
        // Finds the network manager by its place as a direct child of the client. Going through
        // that same manager is what puts this request behind the client's earlier posts; a manager
        // of the test's own would prove nothing about them.
        auto *network = client->findChild<QNetworkAccessManager *>(QString(), Qt::FindDirectChildrenOnly);
        if (!network)
            return false;
        QNetworkReply *reply = network->get(QNetworkRequest(m_server->url(kBarrier)));
        const bool answered = QTest::qWaitFor([reply] { return reply->isFinished(); }, kEventBoundMs);
        // The status attribute is set once an HTTP answer has come in, so an error status counts
        // as reached while a refused connection does not. It is read before the reply is handed
        // over for deletion.
        const bool reached = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        reply->deleteLater();
        return answered && reached;
    }

    [[nodiscard]] QList<int> asked(Delay delay) const
    {
        QList<int> delays;
        for (const auto &[kind, ms] : m_asked) {
            if (kind == delay)
                delays.append(ms);
        }
        return delays;
    }

    // Asks a throwaway client that is not started, so the path is available before a test has made
    // its own client and follows whatever rule the client uses.
    [[nodiscard]] QString queuePath() const { return TelemetryClient(QUrl()).queuePath(); }

    // A failed QVERIFY here returns from this helper alone; the test is marked as failed but
    // carries on. The file is closed on return, so a client started afterwards reads the full
    // content.
    void writeQueueFile(const QByteArray &content) const
    {
        QVERIFY(QDir().mkpath(QFileInfo(queuePath()).absolutePath()));
        QFile file(queuePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    [[nodiscard]] QByteArray queueFile() const
    {
        // A file that is absent and one that is empty both give empty bytes, and queueFileEvents
        // turns either into an empty array. Tests that must tell them apart use the stamp instead.
        QFile file(queuePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    [[nodiscard]] QJsonArray queueFileEvents() const { return QJsonDocument::fromJson(queueFile()).array(); }

    // What every write of the queue file changes: it is replaced through a new file, so its inode,
    // and its modification and change times. Empty while there is no file.
    [[nodiscard]] QString queueFileStamp() const
    {
        struct stat status = {};
        if (::stat(QFile::encodeName(queuePath()).constData(), &status) != 0)
            return {};
        return QStringLiteral("inode %1, modified %2.%3, changed %4.%5")
            .arg(status.st_ino)
            .arg(status.st_mtim.tv_sec)
            .arg(status.st_mtim.tv_nsec)
            .arg(status.st_ctim.tv_sec)
            .arg(status.st_ctim.tv_nsec);
    }

    // Keeps whatever is queued from leaving.
    void holdSending()
    {
        // Both delays matter: a client that starts with events queued asks for the first attempt,
        // and one that starts empty asks for an idle wake. Call this before start, or a short wait
        // may already be running. Records are still accepted and saved meanwhile.
        m_waits[Delay::FirstAttempt] = kNever;
        m_waits[Delay::IdleWake] = kNever;
    }

    void acceptRecord(const QString &category = QStringLiteral("app"),
                      const QString &event = QStringLiteral("tick"), const QVariantMap &fields = {})
    {
        m_client->accept(category, QStringLiteral("info"), event, fields, false);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt builds the application data folder from these two names, so they must be set before
        // the queue path is first asked for.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        // The same route start-up takes: QUORIN_CA_FILE into the default SSL configuration.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUORIN_CA_FILE"), FixtureServer::certificateAuthorityFile());
        quorin::Endpoints::resolve(environment, quorin::Endpoints::buildDefaults())
            .installCertificateAuthority();
    }

    void init()
    {
        // A row may have left a folder in the file's place.
        QDir(queuePath()).removeRecursively();
        // The call above handles a folder in this place and this one a plain file, so each test
        // starts without a saved queue.
        QFile::remove(queuePath());
        // The settings object is shared by the whole process. A test that failed with the switch
        // off would otherwise make later tests lose their usage events.
        SettingsController::instance()->setUsageTelemetryEnabled(true);
        m_server = std::make_unique<FixtureServer>();
        QVERIFY(m_server->listen());
        m_server->setResponse(kLogs, Response::json("{}"));
        // An idle client learns of new records only at its idle wake, so that one stays short. A
        // post ends only by its answer unless a test shortens its time-outs: a slow run must not
        // turn a held or slow answer into a failure.
        m_waits = {{Delay::FirstAttempt, 1}, {Delay::IdleWake, 5},         {Delay::NextBatch, 1},
                   {Delay::BackOff, 1},      {Delay::PostTimeout, kNever}, {Delay::PostDeadline, kNever}};
        m_asked.clear();
        m_states.clear();
    }

    void cleanup()
    {
        // The client goes before the server it talks to. Its destructor writes the queue, so the
        // path is cleared afterwards; a plain file left there is removed by the next init.
        m_client.reset();
        m_server.reset();
        QDir(queuePath()).removeRecursively();
    }

    void anythingButHttpsDisablesSending_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("http") << "http://localhost:%1/";
        // The space in the host makes this URL invalid under the strict parsing used below.
        QTest::newRow("not a URL") << "https://local host:%1/";
        QTest::newRow("no host") << "https:///v1/";
        QTest::newRow("empty") << "";
    }

    void anythingButHttpsDisablesSending()
    {
        QFETCH(QString, endpoint);
        // Two of the rows carry no placeholder, and QString::arg prints a warning when there is
        // nothing to replace.
        if (endpoint.contains(QLatin1String("%1")))
            endpoint = endpoint.arg(m_server->port());
        TelemetryClient *client = makeClient(QUrl(endpoint, QUrl::StrictMode));
        client->start();
        QCOMPARE(client->transportState(), TelemetryClient::Disabled);
        QCOMPARE(m_states, QList<TelemetryClient::TransportState>{TelemetryClient::Disabled});

        acceptRecord();
        acceptRecord();
        // Being disabled stops the sending, not the collecting: both records are in the buffer and
        // in the file.
        QCOMPARE(client->buffer().count(), 2);
        QCOMPARE(queueFileEvents(), client->buffer().json());
        QVERIFY(m_asked.isEmpty()); // no attempt was ever scheduled
        // Absence is hard to prove by waiting a while. This request goes out behind anything the
        // client might have posted, so once it is answered, an earlier post would already be in
        // the server's list.
        QVERIFY(roundTripThroughTheClient(client));
        const QList<FixtureServer::Request> arrived = m_server->requests();
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(QString::fromUtf8(arrived.constFirst().path), kBarrier);
        // The round trip's own connection only: a post to the plain "http" address would have
        // opened another, refused in its handshake.
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(m_states.size(), 1);
    }

    void leftoverEventsGoOutAfterTheFirstAttemptDelay()
    {
        writeQueueFile(QJsonDocument(makeEvents(3)).toJson(QJsonDocument::Compact));
        TelemetryClient *client = makeClient();
        client->start();
        QCOMPARE(client->buffer().count(), 3);
        // With events left over from the file the client asks for a 1 s first attempt. An empty
        // queue asks for the 10 s idle wake instead, as the next test shows.
        QCOMPARE(m_asked.value(0), qMakePair(Delay::FirstAttempt, 1000));

        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kLogs), 1, kEventBoundMs);
        QCOMPARE(logRecordsOf(m_server->requests(kLogs).first()).size(), 3);
        // The server counts a request before the client has handled its answer, so the emptied
        // buffer needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(client->buffer().isEmpty(), kEventBoundMs);
        QCOMPARE(client->transportState(), TelemetryClient::Idle);
        QCOMPARE(queueFile(), QByteArray("[]"));
        QCOMPARE(asked(Delay::IdleWake).value(0), 10000);
    }

    void idleWakeWithNothingQueuedSendsNothing()
    {
        writeQueueFile("[]");
        TelemetryClient *client = makeClient();
        client->start();
        QCOMPARE(m_asked.value(0), qMakePair(Delay::IdleWake, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(asked(Delay::IdleWake).size() >= 3, kEventBoundMs);
        // Every wake so far asked for the same 10 s: waking to an empty queue does not lengthen or
        // shorten the interval.
        QCOMPARE(asked(Delay::IdleWake), QList<int>(asked(Delay::IdleWake).size(), 10000));
        QCOMPARE(client->transportState(), TelemetryClient::Idle);
        QVERIFY(m_states.isEmpty());
        QCOMPARE(m_server->totalRequestCount(), 0);
        QCOMPARE(queueFile(), QByteArray("[]"));
    }

    // An idle client wakes every 10 s: a queue that has not changed since the file took it (read
    // at the start, or written once it changed) is not written again, however many wakes pass;
    // a change is written at once.
    void anUnchangedQueueIsNotWrittenAgain_data()
    {
        QTest::addColumn<QByteArray>("atStart");
        QTest::addColumn<bool>("written");
        QTest::newRow("an empty queue read at the start") << QByteArray("[]") << false;
        // A null array stands for no file at all. The stamp at the start is then empty, so the
        // first save shows up as a difference.
        QTest::newRow("no queue file yet") << QByteArray() << true;
        QTest::newRow("a queue sent") << QJsonDocument(makeEvents(3)).toJson(QJsonDocument::Compact) << true;
        // It parses to the same empty queue as the first row but differs byte for byte from what
        // the client writes, so the client replaces it once.
        QTest::newRow("an empty queue in another form") << QByteArray("[ ]\n") << true;
    }

    void anUnchangedQueueIsNotWrittenAgain()
    {
        QFETCH(QByteArray, atStart);
        QFETCH(bool, written);
        if (!atStart.isNull())
            writeQueueFile(atStart);
        const QString atStartStamp = queueFileStamp();
        TelemetryClient *client = makeClient();
        client->start();
        // A wake is asked for after the last one pruned and saved the queue: by the second, the
        // queue is what the client keeps while idle.
        QTRY_VERIFY_WITH_TIMEOUT(asked(Delay::IdleWake).size() >= 2, kEventBoundMs);
        QVERIFY(client->buffer().isEmpty());
        QCOMPARE(queueFile(), QByteArray("[]"));
        const QString idleStamp = queueFileStamp();
        QVERIFY2((idleStamp != atStartStamp) == written,
                 qPrintable(QStringLiteral("%1 at the start, %2 when idle").arg(atStartStamp, idleStamp)));

        // The baseline is the number of wakes at this moment, and five more must pass. Any save
        // among them would change the stamp.
        const qsizetype wakes = asked(Delay::IdleWake).size();
        QTRY_VERIFY_WITH_TIMEOUT(asked(Delay::IdleWake).size() >= wakes + 5, kEventBoundMs);
        QCOMPARE(queueFileStamp(), idleStamp);
        QCOMPARE(client->transportState(), TelemetryClient::Idle);

        // No event loop turns between accepting the record and reading the stamp, so the save has
        // to happen inside accept.
        acceptRecord();
        QVERIFY2(queueFileStamp() != idleStamp, qPrintable(idleStamp));
        QCOMPARE(queueFileEvents(), client->buffer().json());
    }

    // A write that fails is no write: the next wake writes the queue again, though it has not
    // changed meanwhile.
    void aQueueTheFileCouldNotTakeIsWrittenAtALaterWake()
    {
        // A folder in the file's place refuses every write until it is gone.
        QVERIFY(QDir().mkpath(queuePath() + QStringLiteral("/in-the-way")));
        TelemetryClient *client = makeClient();
        client->start();
        // Several wakes pass while the folder is in the way, so the client has met repeated
        // refusals before the path is cleared. The folder still being there shows that a failed
        // save does not delete what it could not replace.
        QTRY_VERIFY_WITH_TIMEOUT(asked(Delay::IdleWake).size() >= 4, kEventBoundMs);
        QVERIFY(QFileInfo(queuePath()).isDir());
        QVERIFY(QDir(queuePath()).removeRecursively());
        const qsizetype wakes = asked(Delay::IdleWake).size();
        // The queue has been empty all along, so comparing its content alone would give no cause
        // to write. The file appears because the earlier failures were not counted as saves.
        QTRY_VERIFY_WITH_TIMEOUT(asked(Delay::IdleWake).size() >= wakes + 2, kEventBoundMs);
        QCOMPARE(queueFile(), QByteArray("[]"));
        QVERIFY(client->buffer().isEmpty());
        QCOMPARE(m_server->totalRequestCount(), 0);
        // The queue file is the sole entry in its folder, hidden ones included, so the refused
        // writes left no temporary files behind.
        QCOMPARE(QDir(QFileInfo(queuePath()).absolutePath())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(queuePath()).fileName()});
    }

    void largeQueueGoesOutInBatchesOfFifty()
    {
        writeQueueFile(QJsonDocument(makeEvents(120)).toJson(QJsonDocument::Compact));
        TelemetryClient *client = makeClient();
        client->start();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kLogs), 3, kEventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(client->buffer().isEmpty(), kEventBoundMs);

        const QList<FixtureServer::Request> posts = m_server->requests(kLogs);
        QCOMPARE(logRecordsOf(posts.at(0)).size(), 50);
        QCOMPARE(logRecordsOf(posts.at(1)).size(), 50);
        QCOMPARE(logRecordsOf(posts.at(2)).size(), 20);
        // Oldest first, across batches.
        QCOMPARE(logRecordsOf(posts.at(1)).first().toObject().value("body").toObject().value("stringValue"),
                 QJsonValue(QStringLiteral("app.event_50")));
        // The 120 events go out as 50, 50 and 20. The short pause is asked for after the first two
        // batches; after the third nothing is left and the client goes idle.
        QCOMPARE(asked(Delay::NextBatch), QList<int>({10, 10}));
        QCOMPARE(client->transportState(), TelemetryClient::Idle);
        QCOMPARE(m_server->maxRequestsInFlight(), 1);
        QCOMPARE(queueFile(), QByteArray("[]"));
    }

    void failuresBackOffUntilASuccess()
    {
        // Eleven failures of three kinds come first: a server error, a refusal, an answer that
        // breaks off, then eight more server errors. The 204 that follows is a success without a
        // body, and the last 500 is kept for the check of the reset.
        QList<Response> answers{Response(500), Response(401), dropped()};
        for (int i = 0; i < 8; ++i)
            answers.append(Response(500));
        answers.append(Response(204));
        answers.append(Response(500));
        m_server->setResponses(kLogs, answers);
        writeQueueFile(QJsonDocument(makeEvents(2)).toJson(QJsonDocument::Compact));
        TelemetryClient *client = makeClient();
        client->start();

        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kLogs), 12, kEventBoundMs);
        QTRY_VERIFY_WITH_TIMEOUT(client->buffer().isEmpty(), kEventBoundMs);
        // The delay doubles from 1 s to 256 s in nine steps. The tenth would be 512 s and is held
        // at 300 s, as is the eleventh. A broken answer counts the same as an error status.
        QCOMPARE(asked(Delay::BackOff),
                 QList<int>({1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000}));
        QList<TelemetryClient::TransportState> expected;
        // Each failed attempt announces Sending and then BackingOff, with no Idle in between; Idle
        // comes with the success alone.
        for (int i = 0; i < 11; ++i)
            expected << TelemetryClient::Sending << TelemetryClient::BackingOff;
        expected << TelemetryClient::Sending << TelemetryClient::Idle;
        QCOMPARE(m_states, expected);
        QCOMPARE(queueFile(), QByteArray("[]"));

        // The success reset the back-off.
        m_waits[Delay::BackOff] = kNever;
        // This record meets the remaining 500. The endless back-off set just before keeps the
        // client from trying again, so the twelfth delay stays the last one, and it is back at 1
        // s.
        acceptRecord();
        QTRY_COMPARE_WITH_TIMEOUT(asked(Delay::BackOff).size(), 12, kEventBoundMs);
        QCOMPARE(asked(Delay::BackOff).last(), 1000);
    }

    void bodyCarriesOnlyTheLogRecords()
    {
        // The endpoint has a path of its own, yet the request is expected at /v1/logs and not
        // below /collector.
        TelemetryClient *client = makeClient(m_server->url(QStringLiteral("/collector/")));
        client->start();
        acceptRecord(
            QStringLiteral("api"), QStringLiteral("request_complete"),
            {{"status", 200}, {"completed", true}, {"reason", "x"}, {"duration_ms", 42}, {"url", "u"}});
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kLogs), 1, kEventBoundMs);
        QCOMPARE(m_server->totalRequestCount(), 1);
        const FixtureServer::Request post = m_server->requests(kLogs).first();
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));

        const QJsonObject body = QJsonDocument::fromJson(post.body).object();
        QCOMPARE(body.keys(), QStringList{"resourceLogs"});
        const QJsonArray resources = body.value("resourceLogs").toArray();
        QCOMPARE(resources.size(), 1);
        QCOMPARE(keysOf(resources.first()), QStringList{"scopeLogs"});
        const QJsonArray scopes = resources.first().toObject().value("scopeLogs").toArray();
        QCOMPARE(scopes.size(), 1);
        QCOMPARE(keysOf(scopes.first()), QStringList{"logRecords"});

        const QJsonArray records = logRecordsOf(post);
        QCOMPARE(records.size(), 1);
        const QJsonObject record = records.first().toObject();
        QCOMPARE(record.keys(), QStringList({"attributes", "body", "severityText", "timeUnixNano"}));
        QCOMPARE(record.value("severityText").toString(), QStringLiteral("info"));
        QCOMPARE(record.value("body").toObject(), QJsonObject({{"stringValue", "api.request_complete"}}));
        // The attributes come sorted by name, each wrapped by type: a boolean, a text and a
        // number, with whole numbers sent as doubles. Of the five fields passed in, duration_ms
        // and url are missing here.
        const QJsonArray expectedAttributes{
            QJsonObject{{"key", "completed"}, {"value", QJsonObject{{"boolValue", true}}}},
            QJsonObject{{"key", "reason"}, {"value", QJsonObject{{"stringValue", "x"}}}},
            QJsonObject{{"key", "status"}, {"value", QJsonObject{{"doubleValue", 200}}}},
        };
        QCOMPARE(record.value("attributes").toArray(), expectedAttributes);
        // Searches the raw body, so a name that slipped in at any depth is found. The quotes make
        // it match a whole JSON string and not a part of a longer one. The queue's own id and
        // class must stay out too.
        for (const char *hidden : {"\"id\"", "\"class\"", "\"durationMs\"", "\"duration_ms\"", "\"url\""})
            QVERIFY2(!post.body.contains(hidden), hidden);
    }

    void timeIsSentAsNanosecondText()
    {
        QJsonObject event = makeEvent(QStringLiteral("app"), QStringLiteral("startup"));
        event.insert(QStringLiteral("occurredAt"), QStringLiteral("1970-01-01T00:00:01.500Z"));
        const QJsonObject body = TelemetryClient::requestBody(QJsonArray{event});
        const QJsonObject record = body.value("resourceLogs")[0]["scopeLogs"][0]["logRecords"][0].toObject();
        // 1.5 s after the epoch is 1500 ms, and times 1,000,000 that is 1500000000 ns.
        QCOMPARE(record.value("timeUnixNano"), QJsonValue(QStringLiteral("1500000000")));

        event.insert(QStringLiteral("occurredAt"), QStringLiteral("2024-05-01T12:00:00.007Z"));
        const QJsonObject later = TelemetryClient::requestBody(QJsonArray{event});
        // A number this large lies beyond 2^53, where a double no longer holds every integer, so
        // as a JSON number it could lose its last digits. Sent as text, the 7 ms survive.
        QCOMPARE(later.value("resourceLogs")[0]["scopeLogs"][0]["logRecords"][0]["timeUnixNano"],
                 QJsonValue(QStringLiteral("1714564800007000000")));
    }

    void usageSwitchGovernsUsageEvents()
    {
        holdSending();
        SettingsController *settings = SettingsController::instance();
        TelemetryClient *client = makeClient();
        client->start();

        // With the switch off a usage record is turned away in accept and does not enter the
        // queue.
        settings->setUsageTelemetryEnabled(false);
        acceptRecord(QStringLiteral("usage"), QStringLiteral("opened"));
        QVERIFY(client->buffer().isEmpty());

        settings->setUsageTelemetryEnabled(true);
        acceptRecord(QStringLiteral("usage"), QStringLiteral("opened"));
        acceptRecord(QStringLiteral("app"), QStringLiteral("startup"));
        acceptRecord(QStringLiteral("usage"), QStringLiteral("closed"));
        QCOMPARE(client->buffer().count(), 3);
        QCOMPARE(queueFileEvents().size(), 3);

        // Turning the switch off also removes the usage events already queued, here the two around
        // app.startup. The file is compared right away, so the purge has to reach the disk without
        // waiting for a wake.
        settings->setUsageTelemetryEnabled(false);
        QCOMPARE(client->buffer().count(), 1);
        QCOMPARE(client->buffer().at(0).value("name").toString(), QStringLiteral("app.startup"));
        QCOMPARE(queueFileEvents(), client->buffer().json());

        // Turning it on again brings nothing back: the purged events are gone from memory and from
        // the file.
        settings->setUsageTelemetryEnabled(true);
        QCOMPARE(client->buffer().count(), 1);
        QCOMPARE(queueFileEvents().size(), 1);
    }

    void unreadableQueueFileStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{{ not json");
        // This is valid JSON but not an array, so parsing alone does not reveal that the file
        // holds no queue.
        QTest::newRow("an object") << QByteArray("{\"events\":[]}");
        QTest::newRow("empty") << QByteArray();
    }

    void unreadableQueueFileStartsEmpty()
    {
        QFETCH(QByteArray, content);
        writeQueueFile(content);
        holdSending();
        // From here on any warning fails the test, so the client has to pass over the unusable
        // file quietly.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        TelemetryClient *client = makeClient();
        client->start();
        QVERIFY(client->buffer().isEmpty());
        QCOMPARE(client->transportState(), TelemetryClient::Idle);

        // The next save replaces the unusable content with a proper queue.
        acceptRecord();
        QCOMPARE(queueFileEvents().size(), 1);
        QCOMPARE(queueFileEvents(), client->buffer().json());
    }

    // A save cut short by a full disk must not replace the queue file with a torn one: the saved
    // queue stays as it was, and the whole queue is saved once space is back.
    void fullDiskKeepsTheSavedQueueWhole()
    {
        holdSending();
        TelemetryClient *client = makeClient();
        client->start();
        acceptRecord(QStringLiteral("app"), QStringLiteral("first"));
        const QByteArray saved = queueFile();
        QCOMPARE(queueFileEvents().size(), 1);
        {
            // The limit leaves 16 bytes beyond the one-event file, far less than a second event
            // needs, so a save of both cannot finish. It holds for this scope, which must end
            // before the third record is accepted.
            const quorin::test::FileSizeLimit fullDisk(static_cast<rlim_t>(saved.size()) + 16);
            if (!fullDisk.active())
                QSKIP("this process cannot limit the size of its files");
            acceptRecord(QStringLiteral("app"), QStringLiteral("second"));
            // The failed save costs no data in memory: the buffer holds both events while the file
            // still holds the first, byte for byte.
            QCOMPARE(client->buffer().json().size(), 2);
            QCOMPARE(queueFile(), saved);
        }
        acceptRecord(QStringLiteral("app"), QStringLiteral("third"));
        QCOMPARE(queueFileEvents().size(), 3);
        QCOMPARE(queueFileEvents(), client->buffer().json());
    }

    // On a volume that fills up, each save either lands whole or leaves the last saved queue
    // byte for byte: the queue file is small enough for Qt to buffer it, so only a checked flush
    // meets the full disk before the commit.
    void fullVolumeKeepsTheSavedQueueWhole()
    {
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        // Mounted over the queue's folder before the client starts, so its saves land on these
        // 8192 bytes.
        const quorin::test::SmallVolume volume(QFileInfo(queuePath()).absolutePath(), 8192);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        holdSending();
        TelemetryClient *client = makeClient();
        client->start();
        QByteArray saved;
        bool refused = false;
        // Each record makes the queue longer, so a successful save always changes the file.
        // Unchanged bytes after a record therefore mean the volume refused the save, which ends
        // the loop; 400 is merely an upper bound.
        for (int record = 0; record < 400 && !refused; ++record) {
            acceptRecord(QStringLiteral("app"), QStringLiteral("tick"));
            const QByteArray now = queueFile();
            // Checked after every record, including the one that did not fit: at no point may the
            // file hold half a queue.
            QVERIFY(QJsonDocument::fromJson(now).isArray());
            refused = now == saved;
            saved = now;
        }
        QVERIFY(refused);
        // The refused record is still in memory, which leaves the buffer ahead of the file.
        QVERIFY(client->buffer().json().size() > queueFileEvents().size());
        QCOMPARE(QDir(volume.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(queuePath()).fileName()});
    }

    void queueFileIsPrivate()
    {
        holdSending();
        TelemetryClient *client = makeClient();
        client->start();
        acceptRecord();
        const QFileInfo file(client->queuePath());
        QCOMPARE(file.absoluteFilePath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                     "/telemetry/queue.json");
        // The "User" flags repeat the owner's for the file's owner; the rest must be owner-only.
        const auto ownerOnly = [](const QFileInfo &info) {
            return info.permissions() &
                   ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        };
        QCOMPARE(ownerOnly(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The folder needs the execute bit to be entered, but nothing beyond the owner's three
        // bits, so other accounts cannot even list it.
        QCOMPARE(ownerOnly(QFileInfo(file.absolutePath())),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void recordsArriveFromTheLogOnTheGuiThread()
    {
        holdSending();
        DiagnosticLogger::initialize();
        TelemetryClient *client = makeClient();
        client->start();

        // The record is logged from another thread on purpose. The client lives in the test's
        // thread, and the queue must be touched there alone.
        std::unique_ptr<QThread> worker(QThread::create([] {
            DiagnosticLogger::log(QStringLiteral("downloads"), QStringLiteral("warning"),
                                  QStringLiteral("retry"), {{"retry_count", 2}});
        }));
        worker->start();
        // Waiting for the thread blocks this one without running its event loop, so the record is
        // posted but not yet delivered when the next check looks.
        QVERIFY(worker->wait(10000));
        // Posted to the GUI thread: nothing arrives until its event loop turns.
        QVERIFY(client->buffer().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(client->buffer().count(), 1, kEventBoundMs);
        const QJsonObject event = client->buffer().at(0);
        QCOMPARE(event.value("name").toString(), QStringLiteral("downloads.retry"));
        QCOMPARE(event.value("severity").toString(), QStringLiteral("warning"));
        QCOMPARE(event.value("attributes").toObject(), QJsonObject({{"retry_count", 2}}));

        // Stopping saves the queue and closes both ways in: the record logged next and the one
        // passed straight to accept are ignored.
        client->stop();
        QCOMPARE(queueFileEvents(), client->buffer().json());
        DiagnosticLogger::log(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("late"));
        client->accept(QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("later"), {}, false);
        // Gives the late log record its chance to arrive, so that the unchanged count means it was
        // dropped and not merely still on its way.
        QCoreApplication::processEvents();
        QCOMPARE(client->buffer().count(), 1);
        DiagnosticLogger::shutdown();

        // A second start reads the file again.
        writeQueueFile(QJsonDocument(makeEvents(4)).toJson(QJsonDocument::Compact));
        // The buffer ends up with the 4 events of the file and not 5, so a restart replaces what
        // was held before the stop.
        client->start();
        QCOMPARE(client->buffer().count(), 4);
        QCOMPARE(client->buffer().json(), queueFileEvents());
    }

    void destroyingTheClientDuringAPost()
    {
        // The server takes the request but keeps its answer back until release, which freezes the
        // client in the middle of a post.
        Response held = Response::json("{}");
        held.held = true;
        m_server->setResponse(kLogs, held);
        TelemetryClient *client = makeClient();
        client->start();
        acceptRecord();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kLogs), 1, kEventBoundMs);
        QCOMPARE(client->transportState(), TelemetryClient::Sending);

        // The spy must exist before the release, or the signal could pass unseen.
        QSignalSpy answered(m_server.get(), &FixtureServer::responseFinished);
        // Destroying the client mid-post leaves the event unsent as far as it knows, so it has to
        // stay in the saved queue for the next run.
        m_client.reset();
        m_server->release(kLogs);
        // The held answer has gone out (or found its connection closed by the client going away).
        QTRY_COMPARE_WITH_TIMEOUT(answered.count(), 1, kEventBoundMs);
        QCOMPARE(answered.constFirst().constFirst().toByteArray(), kLogs.toUtf8());
        // The handler would have emptied the queue file that the destructor wrote.
        QCOMPARE(queueFileEvents().size(), 1);
    }

    void hungCollectorTimesOut()
    {
        // The collector answers nothing until the first post has failed. Only that post may time
        // out: on a slow run its time-out may even end it before the collector read it, and a
        // later post's handshake must not be cut short by the same short time-out.
        m_server->setResponse(kLogs, Response::hung());
        // The client asks for 30 s and gets 200 ms.
        m_waits[Delay::PostTimeout] = 200;
        TelemetryClient *client = makeClient();
        // The state is announced before the next attempt begins, so this handler can restore the
        // endless time-out and a working answer in time for the second post. It reacts to
        // BackingOff alone, since Sending and Idle are announced here too.
        connect(client, &TelemetryClient::transportStateChanged, this, [this, client] {
            if (client->transportState() != TelemetryClient::BackingOff)
                return;
            m_waits[Delay::PostTimeout] = kNever;
            m_server->setResponse(kLogs, Response::json("{}"));
        });
        client->start();
        acceptRecord();
        QTRY_VERIFY_WITH_TIMEOUT(client->buffer().isEmpty(), kEventBoundMs);
        // Two posts, each asking for the full 30 s. The shortened wait is the seam's doing and
        // does not show up in what the client asked for.
        QCOMPARE(asked(Delay::PostTimeout), QList<int>({30000, 30000}));
        QCOMPARE(m_states, QList<TelemetryClient::TransportState>(
                               {TelemetryClient::Sending, TelemetryClient::BackingOff,
                                TelemetryClient::Sending, TelemetryClient::Idle}));
    }

    // A loop costs one attempt a handful of requests, and the next attempt waits its back-off.
    void redirectLoopEndsTheAttemptAndBacksOff()
    {
        // The answer points back to its own address. Status 307 keeps the method and the body, so
        // every hop is another full post to the same path.
        m_server->setResponse(kLogs, Response::redirect(m_server->url(kLogs).toEncoded(), 307));
        m_waits[Delay::BackOff] = kNever;
        TelemetryClient *client = makeClient();
        client->start();
        acceptRecord();
        QTRY_COMPARE_WITH_TIMEOUT(m_states.size(), 2, kEventBoundMs);
        QCOMPARE(m_states.last(), TelemetryClient::BackingOff);
        // The first request and five hops.
        QCOMPARE(m_server->requestCount(kLogs), 6);
        // The whole chain counts as one failure: one back-off at the starting value, not one for
        // each hop.
        QCOMPARE(asked(Delay::BackOff), QList<int>{1000});
        QVERIFY(!client->buffer().isEmpty());
    }

    // Each byte resets the inactivity time-out; the deadline ends the post all the same.
    void tricklingCollectorEndsAtTheDeadline()
    {
        // At 5 bytes a second these 4098 bytes would take over 13 minutes, far beyond the deadline
        // set below.
        Response trickle = Response::json(QByteArray(4096, ' ') + "{}");
        trickle.bytesPerSecond = 5;
        m_server->setResponse(kLogs, trickle);
        m_waits[Delay::BackOff] = kNever;
        // A byte arrives about every 200 ms, well within this 1000 ms of allowed silence, so the
        // inactivity time-out should not fire. The 1500 ms deadline has to end the post.
        m_waits[Delay::PostTimeout] = 1000;
        m_waits[Delay::PostDeadline] = 1500;
        TelemetryClient *client = makeClient();
        client->start();
        acceptRecord();
        QTRY_COMPARE_WITH_TIMEOUT(m_states.size(), 2, kEventBoundMs);
        QCOMPARE(m_states.last(), TelemetryClient::BackingOff);
        QCOMPARE(asked(Delay::PostDeadline), QList<int>{60000});
        QCOMPARE(m_server->requestCount(kLogs), 1);
        QVERIFY(!client->buffer().isEmpty());
    }

    void oversizedCollectorAnswerFailsThePost()
    {
        // The answer is valid JSON with a good status, so its size is the one reason for the post
        // to fail.
        Response huge = Response::json("{\"x\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}");
        // Without a length in the header the client cannot refuse the answer up front and has to
        // notice the size while reading.
        huge.omitContentLength = true;
        m_server->setResponse(kLogs, huge);
        m_waits[Delay::BackOff] = kNever;
        TelemetryClient *client = makeClient();
        client->start();
        acceptRecord();
        QTRY_COMPARE_WITH_TIMEOUT(m_states.size(), 2, kEventBoundMs);
        QCOMPARE(m_states.last(), TelemetryClient::BackingOff);
        QVERIFY(!client->buffer().isEmpty());
    }

    void successRemovesExactlyTheSentEvents()
    {
        Response held = Response::json("{}");
        held.held = true;
        m_server->setResponse(kLogs, held);
        // Nothing more goes out after the first post, so the counts below show the effect of that
        // one success alone.
        m_waits[Delay::NextBatch] = kNever;
        TelemetryClient *client = makeClient();
        client->start();
        for (int i = 0; i < 50; ++i)
            acceptRecord(QStringLiteral("usage"), QStringLiteral("step_%1").arg(i));
        // The 50 records were accepted without the event loop turning, so the first post finds a
        // full batch of them.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kLogs), 1, kEventBoundMs);
        QCOMPARE(logRecordsOf(m_server->requests(kLogs).first()).size(), 50);

        // While the POST is held, reliability events fill the queue and evict the usage ones.
        for (int i = 0; i < 1000; ++i)
            acceptRecord(QStringLiteral("app"), QStringLiteral("event_%1").arg(i));
        QCOMPARE(client->buffer().count(), 1000);

        // None of the 50 events sent is in the queue any more when the success arrives. Taking 50
        // from the front would cost event_0 to event_49 and leave 950; removing by identity leaves
        // all 1000.
        m_server->release(kLogs);
        QTRY_COMPARE_WITH_TIMEOUT(client->transportState(), TelemetryClient::Idle, kEventBoundMs);
        QCOMPARE(client->buffer().count(), 1000);
        QCOMPARE(client->buffer().at(0).value("name").toString(), QStringLiteral("app.event_0"));
        QCOMPARE(queueFileEvents().size(), 1000);
    }
};

// The client needs timers, sockets and queued calls, so this test runs with an application object,
// which the other two do without.
QTEST_MAIN(tst_TelemetryClient)
#include "tst_TelemetryClient.moc"
