/*
 * Checks the fetching of PDF documents through NetworkManager and PdfTransfer against local
 * servers. A typical test scripts the server's answers first, then builds a signed-in manager,
 * starts a transfer and runs the event loop until it ends. The outcome is then read from up to
 * three sides: the FetchRecord filled by the transfer's signals, the requests the server saw, and
 * the log records of category "pdf". The harness is shared by the tests and is set up and cleaned
 * up around each of them. Data-driven tests take their cases from the slot of the same name ending
 * in _data.
 */
#include "net/MediaFetch.h"
#include "net/PdfTransfer.h"
#include "sample-server/SampleServer.h"
#include "tests/net/NetworkManagerHarness.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/MediaFixtures.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using quorin::test::FixturePaths;
using quorin::test::FixtureServer;
using quorin::test::LogLineParser;
using quorin::test::MediaFixtures;
using quorin::test::NetworkManagerHarness;

// Lets a Response travel through QVariant, which QTest::addColumn and QFETCH need for the "answer"
// columns below. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(quorin::test::FixtureServer::Response)

namespace {

// 64 * 1024 * 1024, the largest body that must still be delivered. The Content-Length text in
// sizeCap_data is this number plus one written out by hand, so the two have to change together.
constexpr qint64 kCap = 67108864;
const QString kDocumentPath = QStringLiteral("/media/pdf/lecture.pdf");
// These two texts are compared word for word with what the transfer reports, so a change of
// wording in the client has to be repeated here.
const QString kSessionExpired = QStringLiteral("Your session has expired. Please sign in again.");
const QString kTooLarge = QStringLiteral("The document is too large to open safely.");

// Everything one transfer reported, in order.
struct FetchRecord
{
    // A counter rather than a flag, so that a transfer that finishes twice fails the comparisons
    // with 1.
    int finishedCount = 0;
    QByteArray data;
    // The document came with no other holder: the taker may overwrite it in place.
    bool dataHeldAlone = false;
    // Copied from the finished signal after a success too. An empty failure.code is what tells a
    // success from a failure.
    NetworkFailure failure;
    // Pairs of bytes received and total, in the order reported. The total is -1 where the
    // document's length is not known.
    QList<QPair<qint64, qint64>> progress;
    // "requestFailed:<context>:<code>" from the manager and "finished" from the transfer.
    QStringList events;
};

FixtureServer::Response document(const QByteArray &bytes)
{
    // Success is the default here. Tests that need a slow, silent or encoded answer change the
    // fields of the returned Response before handing it to the server.
    return FixtureServer::Response(200, bytes, "application/pdf");
}

// A body of the size given, cheap to compare.
QByteArray bodyOf(qint64 size)
{
    return QByteArray(size, 'p');
}

} // namespace

// QTest runs the private slots below on one object, so the members outlive a single test; init()
// and cleanup() run around every test and every data row. The helpers above the slots use
// QCOMPARE, which on failure returns from the helper only: the calling test is marked as failed
// but runs on to its next line.
class tst_PdfFetch : public QObject
{
    Q_OBJECT

private:
    NetworkManagerHarness m_harness;
    // The token of the last signedInManager() call, kept for comparing Authorization headers.
    // Tests that call the harness directly to build a manager do not update it.
    QByteArray m_access;

    // Gives a manager whose token is far enough from its end that the first request goes out
    // without a refresh; deliversTheDocument checks that. A test that wants the refresh first
    // builds its manager with a short-lived token instead, such as tokenExpiringIn(30).
    [[nodiscard]] std::unique_ptr<NetworkManager> signedInManager(
        const NetworkManagerHarness::ManagerOptions &options = NetworkManagerHarness::ManagerOptions())
    {
        m_access = m_harness.tokenExpiringIn(3600);
        return m_harness.makeSignedInManager(m_access, QStringLiteral("refresh-1"), options);
    }

    // Takes a path on the harness server, so it also serves the redirect tests, which begin at
    // /hop/1 rather than at the document.
    [[nodiscard]] QString documentUrl(const QString &path = kDocumentPath)
    {
        return m_harness.server().url(path).toString();
    }

    // Starts a fetch; the record fills as the transfer reports. Nothing is connected before the
    // call returns, as a caller cannot connect earlier.
    static QPointer<PdfTransfer> start(NetworkManager &manager, const QString &url, FetchRecord &record)
    {
        // The transfer is the context object of the connections below, so deleting it removes
        // them. The lambdas keep a reference to the record, which therefore has to stay alive for
        // as long as the transfer can still report.
        PdfTransfer *transfer = manager.fetchPdfData(url);
        connect(transfer, &PdfTransfer::progress, transfer, [&record](qint64 received, qint64 total) {
            record.progress.append({received, total});
        });
        connect(transfer, &PdfTransfer::finished, transfer,
                [&record, transfer](const NetworkFailure &failure) {
                    ++record.finishedCount;
                    // The document is taken inside the handler, the first moment it is known to be
                    // complete. Taking it moves it out of the transfer, which is what the next
                    // line checks.
                    record.data = transfer->takeDocument();
                    // Two conditions have to hold: the byte array shares its buffer with nobody,
                    // and a second take comes back empty. If the transfer kept a copy, the buffer
                    // would be shared, and writing to the document would first duplicate it, up to
                    // 64 MiB.
                    record.dataHeldAlone = record.data.isDetached() && transfer->takeDocument().isEmpty();
                    record.failure = failure;
                    record.events.append(QStringLiteral("finished"));
                });
        // This signal belongs to the manager, not to the transfer, so the record also hears
        // failures of other requests on the same manager. Writing both signals into one list is
        // what lets tests check that requestFailed comes before finished, as in
        // "requestFailed:pdf:HTTP_404", "finished".
        connect(&manager, &NetworkManager::requestFailed, transfer,
                [&record](const QString &context, const AppFailure &failure) {
                    record.events.append(QStringLiteral("requestFailed:%1:%2").arg(context, failure.code));
                });
        return transfer;
    }

    // Fetches and waits for the end.
    FetchRecord fetch(NetworkManager &manager, const QString &url)
    {
        FetchRecord record;
        // The returned pointer is not needed: the manager is the transfer's parent and keeps it
        // alive.
        start(manager, url, record);
        // The limit is four minutes, as some rows move 64 MiB. Running out of time only warns; the
        // record goes back as it stands, with finishedCount still 0, and the caller's own checks
        // have to fail on it.
        if (!QTest::qWaitFor([&record] { return record.finishedCount > 0; }, 240000))
            qWarning("the transfer did not finish");
        return record;
    }

    // The document records of this event written since the test began.
    [[nodiscard]] QList<LogLineParser::Record> documentRecords(const QString &event) const
    {
        // The same event name may be logged for other kinds of request, so records of another
        // category are dropped before anything is counted.
        QList<LogLineParser::Record> records = m_harness.logRecords(event);
        records.removeIf([](const LogLineParser::Record &record) {
            return record.value(QStringLiteral("category")) != QLatin1String("pdf");
        });
        return records;
    }

    // Expects exactly one classification per test, however many requests the transfer needed: a
    // 401 followed by a 200 is logged once, with the final status. Log values are text, so the
    // numbers are turned into strings before they are compared.
    void verifyClassified(const QString &level, int status, const QString &classification, qint64 bytes)
    {
        const QList<LogLineParser::Record> records = documentRecords(QStringLiteral("response_classified"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("level")), level);
        QCOMPARE(records.first().value(QStringLiteral("status")), QString::number(status));
        QCOMPARE(records.first().value(QStringLiteral("classification")), classification);
        QCOMPARE(records.first().value(QStringLiteral("bytes")), QString::number(bytes));
    }

    // Compares the whole list in order, so an empty argument asserts that no authentication retry
    // was logged at all.
    void verifyRetryReasons(const QStringList &reasons)
    {
        QStringList logged;
        for (const LogLineParser::Record &record : documentRecords(QStringLiteral("authentication_retry"))) {
            QCOMPARE(record.value(QStringLiteral("level")), QStringLiteral("info"));
            logged.append(record.value(QStringLiteral("reason")));
        }
        QCOMPARE(logged, reasons);
    }

private Q_SLOTS:
    void initTestCase() { m_harness.initTestCase(); }
    void init() { m_harness.init(); }
    void cleanup() { m_harness.cleanup(); }

    void deliversTheDocument()
    {
        const QByteArray bytes = MediaFixtures::readFile(QStringLiteral("pdf/lecture.pdf"));
        // Guards the later comparison: a fixture that could not be read would give empty bytes,
        // and an empty document would then match it.
        QVERIFY(bytes.startsWith("%PDF"));
        m_harness.server().setResponse(kDocumentPath, document(bytes));
        const auto manager = signedInManager();

        const FetchRecord record = fetch(*manager, documentUrl());

        QCOMPARE(record.finishedCount, 1);
        QCOMPARE(record.events, QStringList{QStringLiteral("finished")});
        QVERIFY(record.data == bytes);
        QVERIFY(record.dataHeldAlone);
        QVERIFY(record.failure.failure.code.isEmpty());
        // The failure keeps its default status after a success. That the answer was a 200 shows
        // only in the log record checked below.
        QCOMPARE(record.failure.httpStatus, 0);
        QVERIFY(!record.progress.isEmpty());
        // The last report must say that everything has arrived: received and total both equal the
        // file's size.
        QCOMPARE(record.progress.last(), qMakePair(qint64(bytes.size()), qint64(bytes.size())));

        const QList<FixtureServer::Request> requests = m_harness.server().requests(kDocumentPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, QByteArray("GET"));
        QCOMPARE(requests.first().header("Accept"), QByteArray("application/pdf"));
        // The expected value follows the locale of the machine running the test, for example
        // "en-US", so nothing is fixed here.
        QCOMPARE(requests.first().header("Accept-Language"), QLocale().bcp47Name().toUtf8());
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + m_access);
        verifyClassified(QStringLiteral("info"), 200, QStringLiteral("success"), bytes.size());
        verifyRetryReasons({});
    }

    // A token with only 30 seconds left is replaced before the document is asked for. The server
    // sees two requests, first the refresh and then the document with the new bearer, and no 401
    // is involved, which is why the logged reason is proactive_refresh.
    void expiringTokenIsRenewedFirst()
    {
        m_harness.server().setResponse(kDocumentPath, document("%PDF-1.4 small"));
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        m_harness.answerRefresh(renewed, QStringLiteral("refresh-2"));
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(30), QStringLiteral("refresh-1"));

        const FetchRecord record = fetch(*manager, documentUrl());

        QCOMPARE(record.data, QByteArray("%PDF-1.4 small"));
        verifyRetryReasons({QStringLiteral("proactive_refresh")});
        // Without a path the requests to the whole server come back, which is what makes the order
        // of refresh and document visible.
        const QList<FixtureServer::Request> requests = m_harness.server().requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).path, QByteArray("/api/v1/auth/refresh"));
        QCOMPARE(requests.at(1).path, kDocumentPath.toUtf8());
        QCOMPARE(requests.at(1).header("Authorization"), "Bearer " + renewed);
    }

    void answersAreClassified_data()
    {
        // The server gives these answers one after another to successive requests for the
        // document. The number of entries is therefore also the number of GETs expected: {401,
        // 200} means two, {503} means one.
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("refreshes");
        QTest::addColumn<QString>("classification");
        QTest::addColumn<QString>("code"); // empty: success
        QTest::addColumn<int>("finalStatus");

        QTest::newRow("401, then 200 after one refresh")
            << QList<int>{401, 200} << 1 << QStringLiteral("success") << QString() << 200;
        // One refresh is the limit. The second 401 ends the transfer as an authentication failure
        // instead of starting another round.
        QTest::newRow("401 twice") << QList<int>{401, 401} << 1 << QStringLiteral("authentication")
                                   << QStringLiteral("HTTP_401") << 401;
        QTest::newRow("403 is not retried")
            << QList<int>{403} << 0 << QStringLiteral("authentication") << QStringLiteral("HTTP_403") << 403;
        QTest::newRow("404") << QList<int>{404} << 0 << QStringLiteral("terminal")
                             << QStringLiteral("HTTP_404") << 404;
        // Transient describes the failure for the caller. The transfer itself does not repeat the
        // request, since one answer is prepared and one GET is expected.
        QTest::newRow("503") << QList<int>{503} << 0 << QStringLiteral("transient")
                             << QStringLiteral("HTTP_503") << 503;
    }

    void answersAreClassified()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, refreshes);
        QFETCH(QString, classification);
        QFETCH(QString, code);
        QFETCH(int, finalStatus);
        QList<FixtureServer::Response> answers;
        for (const int status : std::as_const(statuses))
            answers.append(status == 200 ? document("%PDF-1.4 ok") : FixtureServer::Response(status, "no"));
        m_harness.server().setResponses(kDocumentPath, answers);
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        // The refresh answer is prepared for every row, including those that expect none, so a
        // needless refresh would succeed and be caught by the count below.
        m_harness.answerRefresh(renewed, QStringLiteral("refresh-2"));
        const auto manager = signedInManager();

        const FetchRecord record = fetch(*manager, documentUrl());

        QCOMPARE(record.finishedCount, 1);
        QCOMPARE(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), refreshes);
        const QList<FixtureServer::Request> gets = m_harness.server().requests(kDocumentPath);
        QCOMPARE(gets.size(), statuses.size());
        // The first GET carries the original token. Where there is a second one, it must carry the
        // renewed token, or the retry would only repeat the refusal.
        QCOMPARE(gets.first().header("Authorization"), "Bearer " + m_access);
        if (gets.size() > 1)
            QCOMPARE(gets.last().header("Authorization"), "Bearer " + renewed);
        verifyRetryReasons(refreshes > 0 ? QStringList{QStringLiteral("http_401")} : QStringList());

        if (code.isEmpty()) {
            QCOMPARE(record.events, QStringList{QStringLiteral("finished")});
            QCOMPARE(record.data, QByteArray("%PDF-1.4 ok"));
            verifyClassified(QStringLiteral("info"), finalStatus, classification, record.data.size());
            return;
        }
        QCOMPARE(record.events,
                 (QStringList{QStringLiteral("requestFailed:pdf:") + code, QStringLiteral("finished")}));
        QCOMPARE(record.failure.failure.code, code);
        QCOMPARE(record.failure.httpStatus, finalStatus);
        // The logged byte count has to agree with whatever the transfer handed over, so the check
        // holds whether or not the body of an error answer is kept.
        verifyClassified(QStringLiteral("warning"), finalStatus, classification, record.data.size());
    }

    // Takes the address of a server that has already gone, so the connection is refused before any
    // HTTP is spoken. That gives status 0 in both the failure and the log, no bytes, and a failure
    // marked as retryable.
    void refusedConnectionIsTransient()
    {
        QString url;
        {
            // Its port is closed again once it is gone.
            FixtureServer gone;
            QVERIFY(gone.listen());
            url = gone.url(kDocumentPath).toString();
        }
        const auto manager = signedInManager();

        const FetchRecord record = fetch(*manager, url);

        QCOMPARE(record.failure.networkError, int(QNetworkReply::ConnectionRefusedError));
        QCOMPARE(record.failure.httpStatus, 0);
        QVERIFY(record.failure.retryable);
        QCOMPARE(record.events,
                 (QStringList{QStringLiteral("requestFailed:pdf:") + record.failure.failure.code,
                              QStringLiteral("finished")}));
        verifyClassified(QStringLiteral("warning"), 0, QStringLiteral("transient"), 0);
    }

    void sizeCap_data()
    {
        QTest::addColumn<FixtureServer::Response>("answer");
        QTest::addColumn<bool>("delivered");

        // The whole document at the limit must arrive: 64 MiB on the wire.
        QTest::newRow("exactly 64 MiB") << document(bodyOf(kCap)) << true;
        // Refused on its head; the window keeps the rest of the body with the server.
        FixtureServer::Response oneMore = document(bodyOf(kCap + 1));
        // Small against the body of 64 MiB and one byte, so the refusal can be seen long before
        // the server has written everything.
        oneMore.writeWindowBytes = 256 * 1024;
        QTest::newRow("one byte more") << oneMore << false;

        // The declared length alone is enough: the server sends nothing after the head.
        FixtureServer::Response declared(200);
        // This is kCap + 1 as text. The Response has no body of its own, so the length is set by
        // hand and the refusal can rest on nothing but this header.
        declared.withHeader("Content-Type", "application/pdf").withHeader("Content-Length", "67108865");
        declared.stallAfterBodyBytes = 0;
        QTest::newRow("declared too large, then silent") << declared << false;

        // No length, and the body never ends: only counting the bytes stops it, so one byte past
        // 64 MiB goes on the wire.
        FixtureServer::Response undeclared = document(bodyOf(kCap + 1));
        undeclared.omitContentLength = true;
        // The stall comes after the whole body, so the connection stays open and the end of the
        // stream can never be what stops the transfer.
        undeclared.stallAfterBodyBytes = kCap + 1;
        QTest::newRow("undeclared, past the cap") << undeclared << false;
    }

    void sizeCap()
    {
        QFETCH(FixtureServer::Response, answer);
        QFETCH(bool, delivered);
        m_harness.server().setResponse(kDocumentPath, answer);
        const auto manager = signedInManager();

        const FetchRecord record = fetch(*manager, documentUrl());

        QCOMPARE(record.finishedCount, 1);
        if (delivered) {
            QCOMPARE(record.data.size(), kCap);
            QVERIFY(record.data == answer.body);
            QVERIFY(record.failure.failure.code.isEmpty());
            verifyClassified(QStringLiteral("info"), 200, QStringLiteral("success"), kCap);
            return;
        }
        // Nothing of an oversized document is handed over, not even the part that arrived before
        // the limit was passed.
        QVERIFY(record.data.isEmpty());
        QCOMPARE(record.failure.failure.code, QStringLiteral("PDF_TOO_LARGE"));
        QCOMPARE(record.failure.failure.category, QStringLiteral("validation"));
        QVERIFY(!record.failure.failure.retryable);
        QCOMPARE(record.failure.failure.userMessage, kTooLarge);
        QCOMPARE(record.failure.message, kTooLarge);
        // The refusal is the client's own decision and not an HTTP or network error, so status and
        // network error are 0 here. The log record below still shows the 200 the server answered
        // with.
        QCOMPARE(record.failure.httpStatus, 0);
        QCOMPARE(record.failure.networkError, 0);
        QVERIFY(!record.failure.retryable);
        QVERIFY(!record.failure.authentication);
        QCOMPARE(record.events, (QStringList{QStringLiteral("requestFailed:pdf:PDF_TOO_LARGE"),
                                             QStringLiteral("finished")}));
        verifyClassified(QStringLiteral("warning"), 200, QStringLiteral("terminal"), 0);
        // The client hung up rather than wait for the rest.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestsInFlight(), 0, 60000);
    }

    // A caller can connect only after fetchPdfData() has returned, so even a failure known at once
    // must wait for the event loop. The count of 0 right after start() checks this. This failure
    // is reported by finished alone, without requestFailed, and nothing reaches the server.
    void emptyUrlFailsAfterTheCallReturns()
    {
        const auto manager = signedInManager();
        FetchRecord record;
        const QPointer<PdfTransfer> transfer = start(*manager, QString(), record);
        QCOMPARE(record.finishedCount, 0);
        QTRY_COMPARE_WITH_TIMEOUT(record.finishedCount, 1, 60000);

        // The manager owns a transfer that failed early as well, and the transfer still exists
        // after it has finished.
        QCOMPARE(transfer->parent(), manager.get());
        QVERIFY(record.data.isEmpty());
        QCOMPARE(record.failure.failure.code, QStringLiteral("PDF_URL_EMPTY"));
        QCOMPARE(record.failure.failure.category, QStringLiteral("validation"));
        QCOMPARE(record.failure.message, QStringLiteral("Document URL is empty."));
        QCOMPARE(record.failure.failure.userMessage, QStringLiteral("Document URL is empty."));
        QCOMPARE(record.failure.httpStatus, 0);
        QCOMPARE(record.failure.networkError, 0);
        QVERIFY(!record.failure.retryable);
        QVERIFY(!record.failure.authentication);
        QCOMPARE(record.events, QStringList{QStringLiteral("finished")});
        QCOMPARE(m_harness.server().totalRequestCount(), 0);
    }

    // makeManager() gives a manager without a session. The failure has the form of a refused
    // sign-in, with status 401, yet it is made locally: the server counts no request, and
    // requestFailed is not emitted.
    void signedOutFailsAfterTheCallReturns()
    {
        m_harness.server().setResponse(kDocumentPath, document("%PDF"));
        const auto manager = m_harness.makeManager();
        FetchRecord record;
        start(*manager, documentUrl(), record);
        QCOMPARE(record.finishedCount, 0);
        QTRY_COMPARE_WITH_TIMEOUT(record.finishedCount, 1, 60000);

        QCOMPARE(record.failure.httpStatus, 401);
        QCOMPARE(record.failure.networkError, 204);
        QCOMPARE(record.failure.message, kSessionExpired);
        QVERIFY(record.failure.authentication);
        QCOMPARE(record.events, QStringList{QStringLiteral("finished")});
        QCOMPARE(m_harness.server().totalRequestCount(), 0);
    }

    void cancellingWhileTheDocumentIsOnItsWay_data()
    {
        QTest::addColumn<bool>("headArrived");
        QTest::newRow("before the head") << false;
        QTest::newRow("after the head, body delayed") << true;
    }

    void cancellingWhileTheDocumentIsOnItsWay()
    {
        QFETCH(bool, headArrived);
        FixtureServer::Response slow = document(bodyOf(1000));
        // After 10 of the 1000 bytes the answer stops, so the client has the head but can never
        // complete the body. In the other row the server holds the answer back entirely.
        if (headArrived)
            slow.stallAfterBodyBytes = 10;
        else
            slow.held = true;
        m_harness.server().setResponse(kDocumentPath, slow);
        m_harness.server().setResponse(QStringLiteral("/media/pdf/handout.pdf"), document("%PDF-1.4 next"));
        const auto manager = signedInManager();
        FetchRecord cancelled;
        const QPointer<PdfTransfer> transfer = start(*manager, documentUrl(), cancelled);
        // Cancelling earlier could hit a request that had not yet left. Waiting for the server to
        // have it makes sure there is a connection to hang up.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestsInFlight(), 1, 60000);
        if (headArrived) {
            // The transfer's request object is its child; its status is known once the head is in.
            const auto *request = transfer->findChild<quorin::MediaFetch *>();
            QVERIFY(request);
            QTRY_COMPARE_WITH_TIMEOUT(request->httpStatus(), 200, 60000);
        }

        transfer->cancel();
        // The client hung up.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.server().requestsInFlight(), 0, 60000);

        // A later transfer ends; the cancelled one said nothing meanwhile.
        const FetchRecord later = fetch(*manager, documentUrl(QStringLiteral("/media/pdf/handout.pdf")));
        QCOMPARE(later.data, QByteArray("%PDF-1.4 next"));
        QCOMPARE(cancelled.finishedCount, 0);
        QVERIFY(cancelled.events.isEmpty());
        // The one record belongs to the later transfer, so a cancelled transfer is not classified
        // in the log.
        QCOMPARE(documentRecords(QStringLiteral("response_classified")).size(), 1);
        // Cancelling does not delete the transfer; the QPointer would be null if it did.
        QVERIFY(transfer);
    }

    // Once finished has been emitted, cancel() has no effect, however often it is called: no
    // second finished, no lost data and no new request.
    void cancellingAfterTheEndChangesNothing()
    {
        m_harness.server().setResponse(kDocumentPath, document("%PDF-1.4 done"));
        const auto manager = signedInManager();
        FetchRecord record;
        const QPointer<PdfTransfer> transfer = start(*manager, documentUrl(), record);
        QTRY_COMPARE_WITH_TIMEOUT(record.finishedCount, 1, 60000);

        transfer->cancel();
        transfer->cancel();
        QCOMPARE(record.finishedCount, 1);
        QCOMPARE(record.data, QByteArray("%PDF-1.4 done"));
        QCOMPARE(m_harness.server().requestCount(kDocumentPath), 1);
    }

    // Two requests wait for the same refresh, a document and a ping, and the document's transfer
    // is deleted meanwhile. The refresh must still complete for the ping, and it must not touch
    // the deleted transfer or send its request.
    void deletingTheTransferDuringItsRefresh()
    {
        m_harness.server().setResponse(kDocumentPath, document("%PDF"));
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("ping")),
                                       FixtureServer::Response::json("{}"));
        const QByteArray renewed = m_harness.tokenExpiringIn(3600, QStringLiteral("renewed"));
        FixtureServer::Response heldRefresh = FixtureServer::Response::json(
            "{\"accessToken\":\"" + renewed + "\",\"refreshToken\":\"refresh-2\"}");
        // Holding the refresh leaves a window in which both requests are waiting. The answer is
        // written out here because this flag has to be set on the Response itself.
        heldRefresh.held = true;
        m_harness.server().setResponse(NetworkManagerHarness::route(QStringLiteral("auth/refresh")),
                                       heldRefresh);
        const auto manager =
            m_harness.makeSignedInManager(m_harness.tokenExpiringIn(10), QStringLiteral("refresh-1"));

        FetchRecord record;
        QPointer<PdfTransfer> transfer = start(*manager, documentUrl(), record);
        NetworkManagerHarness::CallbackRecord queued;
        manager->sendRequestDetailed(NetworkManager::HttpMethod::Get, QStringLiteral("ping"), {},
                                     NetworkManagerHarness::recordInto(queued));
        // One refresh serves both callers. Seeing it at the server proves that the deletion below
        // falls in the middle of it.
        QTRY_COMPARE_WITH_TIMEOUT(m_harness.requestsTo(QStringLiteral("auth/refresh")).size(), 1, 60000);

        delete transfer.data();
        m_harness.server().release(NetworkManagerHarness::route(QStringLiteral("auth/refresh")));
        QTRY_COMPARE_WITH_TIMEOUT(queued.calls, 1, 60000);
        QVERIFY(queued.failure.failure.code.isEmpty());
        QCOMPARE(m_harness.requestsTo(QStringLiteral("ping")).first().header("Authorization"),
                 "Bearer " + renewed);

        // One more round trip, so that a document request sent by the refresh would be logged.
        NetworkManagerHarness::CallbackRecord roundTrip;
        manager->sendRequestDetailed(NetworkManager::HttpMethod::Get, QStringLiteral("ping"), {},
                                     NetworkManagerHarness::recordInto(roundTrip));
        QTRY_COMPARE_WITH_TIMEOUT(roundTrip.calls, 1, 60000);
        QCOMPARE(m_harness.server().requestCount(kDocumentPath), 0);
        QCOMPARE(record.finishedCount, 0);
    }

    void followsFiveRedirectsOnItsOrigin()
    {
        for (int hop = 1; hop <= 5; ++hop) {
            // Hop 1 leads to hop 2 and so on, and hop 5 leads to the document, which makes exactly
            // five redirects.
            const QByteArray next = hop < 5 ? "/hop/" + QByteArray::number(hop + 1) : kDocumentPath.toUtf8();
            m_harness.server().setResponse(QStringLiteral("/hop/%1").arg(hop),
                                           FixtureServer::Response::redirect(next));
        }
        m_harness.server().setResponse(kDocumentPath, document("%PDF-1.4 far"));
        const auto manager = signedInManager();

        const FetchRecord record = fetch(*manager, documentUrl(QStringLiteral("/hop/1")));

        QCOMPARE(record.data, QByteArray("%PDF-1.4 far"));
        QVERIFY(record.failure.failure.code.isEmpty());
        for (int hop = 1; hop <= 5; ++hop) {
            const QList<FixtureServer::Request> requests =
                m_harness.server().requests(QStringLiteral("/hop/%1").arg(hop));
            QCOMPARE(requests.size(), 1);
            // The bearer goes along on every hop, since the origin does not change.
            QCOMPARE(requests.first().header("Authorization"), "Bearer " + m_access);
        }
        QCOMPARE(m_harness.server().requestCount(kDocumentPath), 1);
        QCOMPARE(m_harness.server().requests(kDocumentPath).first().header("Authorization"),
                 "Bearer " + m_access);
    }

    void refusedRedirects_data()
    {
        QTest::addColumn<QString>("target"); // "sixth", "plain", "other origin"
        QTest::newRow("a sixth redirect") << QStringLiteral("sixth");
        QTest::newRow("https to http") << QStringLiteral("plain");
        QTest::newRow("the bearer to another origin") << QStringLiteral("other origin");
    }

    void refusedRedirects()
    {
        QFETCH(QString, target);
        FixtureServer other(target == QLatin1String("plain") ? FixtureServer::Transport::PlainHttp
                                                             : FixtureServer::Transport::Https);
        QVERIFY(other.listen());
        other.setResponse(kDocumentPath, document("%PDF elsewhere"));
        int hops = 1;
        // The rows "plain" and "other origin" need one hop, which points straight at the second
        // server. They differ only in that server's transport, chosen above.
        QByteArray finalTarget = other.url(kDocumentPath).toEncoded();
        if (target == QLatin1String("sixth")) {
            // Six hops before the document mean six redirects, one more than
            // followsFiveRedirectsOnItsOrigin allows. Hop 6 is still asked, but its redirect is
            // not followed, so each hop counts one request and the document none.
            hops = 6;
            finalTarget = kDocumentPath.toUtf8();
        }
        for (int hop = 1; hop <= hops; ++hop) {
            const QByteArray next = hop < hops ? "/hop/" + QByteArray::number(hop + 1) : finalTarget;
            m_harness.server().setResponse(QStringLiteral("/hop/%1").arg(hop),
                                           FixtureServer::Response::redirect(next));
        }
        m_harness.server().setResponse(kDocumentPath, document("%PDF-1.4 never"));
        const auto manager = signedInManager();

        const FetchRecord record = fetch(*manager, documentUrl(QStringLiteral("/hop/1")));

        QCOMPARE(record.finishedCount, 1);
        QVERIFY(!record.failure.failure.code.isEmpty());
        QVERIFY(!record.failure.retryable);
        QVERIFY(!record.failure.authentication);
        // Only the body of the refused target is ruled out; the test does not claim that the data
        // is empty.
        QVERIFY(record.data != "%PDF-1.4 never");
        QCOMPARE(record.events,
                 (QStringList{QStringLiteral("requestFailed:pdf:") + record.failure.failure.code,
                              QStringLiteral("finished")}));
        for (int hop = 1; hop <= hops; ++hop)
            QCOMPARE(m_harness.server().requestCount(QStringLiteral("/hop/%1").arg(hop)), 1);
        // The refused target was never asked.
        QCOMPARE(m_harness.server().requestCount(kDocumentPath), 0);
        QCOMPARE(other.totalRequestCount(), 0);
        const QList<LogLineParser::Record> records = documentRecords(QStringLiteral("response_classified"));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("classification")), QStringLiteral("terminal"));
    }

    // The manager is signed in, yet the token stays out of a request that would carry it
    // unencrypted. The document is still fetched, just without the Authorization header.
    void plainHttpDocumentGoesWithoutTheBearer()
    {
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        plain.setResponse(kDocumentPath, document("%PDF-1.4 plain"));
        const auto manager = signedInManager();

        const FetchRecord record = fetch(*manager, plain.url(kDocumentPath).toString());

        QCOMPARE(record.data, QByteArray("%PDF-1.4 plain"));
        const QList<FixtureServer::Request> requests = plain.requests(kDocumentPath);
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().hasHeader("Authorization"));
        QCOMPARE(requests.first().header("Accept"), QByteArray("application/pdf"));
    }

    void silenceAfterTheHeadTimesOut()
    {
        FixtureServer::Response stalled = document(bodyOf(1000));
        stalled.stallAfterBodyBytes = 10;
        m_harness.server().setResponse(kDocumentPath, stalled);
        NetworkManagerHarness::ManagerOptions options;
        // Short, so that the test does not have to sit through the normal limit. The server sends
        // 10 of 1000 bytes and then nothing, and the silence is what ends the transfer.
        options.documentTransferTimeoutMs = 300;
        const auto manager = signedInManager(options);

        const FetchRecord record = fetch(*manager, documentUrl());

        QCOMPARE(record.finishedCount, 1);
        QCOMPARE(record.failure.failure.code, QStringLiteral("NETWORK_TIMEOUT"));
        QCOMPARE(record.failure.networkError, int(QNetworkReply::TimeoutError));
        // The head with its 200 did arrive, but a timeout is reported as a network failure with
        // status 0, and the log record says the same.
        QCOMPARE(record.failure.httpStatus, 0);
        QVERIFY(record.failure.retryable);
        QCOMPARE(record.events, (QStringList{QStringLiteral("requestFailed:pdf:NETWORK_TIMEOUT"),
                                             QStringLiteral("finished")}));
        verifyClassified(QStringLiteral("warning"), 0, QStringLiteral("transient"), record.data.size());
    }

    // The platform sends part of the document at once and then nothing more, keeping the connection
    // open. What has arrived shows as soon as it has: a part that came in one burst right after the
    // request left is reported too, and with the document's length where the head declares it.
    void stalledAnswerReportsWhatArrived_data()
    {
        QTest::addColumn<FixtureServer::Response>("answer");
        // The bytes the client holds once the burst is in; -1 where that is whatever the decoder
        // has made of the encoded part so far.
        QTest::addColumn<qint64>("arrived");
        QTest::addColumn<qint64>("total");

        constexpr qint64 size = 4 * 1024 * 1024;
        // The multiplication comes first, as 42 / 100 alone would be 0 in whole numbers. 4194304 *
        // 42 / 100 gives 1761607 bytes.
        constexpr qint64 arrived = size * 42 / 100;
        FixtureServer::Response declared = document(bodyOf(size));
        declared.stallAfterBodyBytes = arrived;
        QTest::newRow("declared length") << declared << arrived << size;

        FixtureServer::Response undeclared = document(bodyOf(size));
        undeclared.omitContentLength = true;
        undeclared.stallAfterBodyBytes = arrived;
        QTest::newRow("no length") << undeclared << arrived << qint64(-1);

        // The declared length counts the encoded bytes, not the document's.
        const QByteArray plain = bodyOf(size);
        // qCompress() puts four bytes with the uncompressed length in front of its zlib stream.
        // Cutting them off leaves the format that HTTP calls "deflate".
        FixtureServer::Response encoded = document(qCompress(plain).mid(4));
        encoded.withHeader("Content-Encoding", "deflate");
        // Half of the encoded body gives the decoder something to work on but never the end of the
        // stream.
        encoded.stallAfterBodyBytes = encoded.body.size() / 2;
        QTest::newRow("encoded") << encoded << qint64(-1) << qint64(-1);
    }

    void stalledAnswerReportsWhatArrived()
    {
        QFETCH(FixtureServer::Response, answer);
        QFETCH(qint64, arrived);
        QFETCH(qint64, total);
        m_harness.server().setResponse(kDocumentPath, answer);
        const auto manager = signedInManager();

        FetchRecord record;
        const QPointer<PdfTransfer> transfer = start(*manager, documentUrl(), record);
        // The request object has to exist as soon as the call returns. That works here because the
        // token is fresh and no refresh comes first.
        const auto *request = transfer->findChild<quorin::MediaFetch *>();
        QVERIFY(request);
        // Once the client holds what the server sent, the transfer has said so.
        if (arrived >= 0)
            QTRY_COMPARE_WITH_TIMEOUT(request->bytesAvailable(), arrived, 60000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(request->bytesAvailable() > 0, 60000);
        QVERIFY(!record.progress.isEmpty());
        // Compared with the request itself and not with "arrived", because the encoded row has no
        // fixed figure. The last report must not lag behind what the client holds.
        QCOMPARE(record.progress.last().first, request->bytesAvailable());
        QCOMPARE(record.progress.last().second, total);
        QCOMPARE(record.finishedCount, 0);
        // The server would stay silent and the transfer would go on waiting. The record is
        // destroyed before the manager that owns the transfer, so the transfer has to be silenced
        // first.
        transfer->cancel();
    }

    void samplePlatformServesDocumentsToSignedInUsers()
    {
        SampleServer::Options options;
        // Port 0 leaves the choice of a free port to the system, so the address is read from
        // baseUrl() only after start().
        options.port = 0;
        options.dataFolder = QStringLiteral(QUORIN_SAMPLE_DATA_DIR);
        options.mediaFolder = FixturePaths::mediaFolder();
        SampleServer platform(options);
        QVERIFY2(platform.start(), qPrintable(platform.errorString()));
        const QString url = platform.baseUrl().resolved(QUrl(kDocumentPath)).toString();

        // Without a bearer the origin refuses.
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> anonymous(network.get(QNetworkRequest(QUrl(url))));
        // The spy is in place before the event loop runs again, so the finished signal cannot be
        // missed.
        QSignalSpy anonymousDone(anonymous.get(), &QNetworkReply::finished);
        QVERIFY(anonymousDone.wait(60000));
        QCOMPARE(anonymous->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);

        // Built by hand because the manager must talk to the sample platform instead of the
        // harness server. Only the credential store comes from the harness.
        NetworkManager::Configuration configuration;
        configuration.baseUrl = platform.baseUrl().resolved(QUrl(QStringLiteral("/api/v1/"))).toString();
        configuration.credentialStore = m_harness.keychain().createStore();
        NetworkManager manager(std::move(configuration));
        // Created before login() so that the signal is counted whenever it comes. The fetch below
        // needs the session that this sign-in provides.
        QSignalSpy signedIn(&manager, &NetworkManager::loginSuccess);
        manager.login(QStringLiteral("+201012345678"), QStringLiteral("quorin-demo"), QString());
        QVERIFY(signedIn.wait(60000));

        const FetchRecord record = fetch(manager, url);
        QVERIFY(record.failure.failure.code.isEmpty());
        QVERIFY(record.data == MediaFixtures::readFile(QStringLiteral("pdf/lecture.pdf")));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The include after it brings in
// the moc output, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_GUILESS_MAIN(tst_PdfFetch)
#include "tst_PdfFetch.moc"
