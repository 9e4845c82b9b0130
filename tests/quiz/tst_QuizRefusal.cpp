#include "quiz/QuizRefusal.h"

#include <QNetworkReply>
#include <QTest>

Q_DECLARE_METATYPE(QuizRefusal::Kind)

namespace {

const QByteArray kAttemptA1 = R"({"id":"a1","status":"ACTIVE","revision":4})";

QByteArray conflictBody(const QByteArray &code, const QByteArray &attempt = {})
{
    QByteArray body = R"({"code":")" + code + R"(","message":"Conflict")";
    if (!attempt.isEmpty())
        body += R"(,"attempt":)" + attempt;
    return body + '}';
}

} // namespace

// How a refused save or submission of an attempt is sorted, from the answers the client really
// classifies: each row is an HTTP status (0: none came) with its network error and body.
class tst_QuizRefusal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sortsTheServersAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QuizRefusal::Kind>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("attemptId");

        using Kind = QuizRefusal::Kind;
        const int none = QNetworkReply::NoError;
        const int offline = QNetworkReply::ConnectionRefusedError;
        QTest::newRow("closed") << 409 << none << conflictBody("ATTEMPT_CLOSED", kAttemptA1) << true
                                << Kind::Closed << "ATTEMPT_CLOSED"
                                << "a1";
        QTest::newRow("expired, without the attempt")
            << 409 << none << conflictBody("ATTEMPT_EXPIRED") << true << Kind::Closed << "ATTEMPT_EXPIRED"
            << "";
        QTest::newRow("expired, named in lower case")
            << 409 << none << conflictBody("attempt_expired") << true << Kind::Closed << "ATTEMPT_EXPIRED"
            << "";
        // The code decides before the status: a closed attempt is closed whatever came with it.
        QTest::newRow("closed, sent with a 403 to a user signed out")
            << 403 << none << conflictBody("ATTEMPT_CLOSED") << false << Kind::Closed << "ATTEMPT_CLOSED"
            << "";
        QTest::newRow("closed, sent with a 503")
            << 503 << none << conflictBody("ATTEMPT_CLOSED") << true << Kind::Closed << "ATTEMPT_CLOSED"
            << "";
        QTest::newRow("questions changed") << 409 << none << conflictBody("QUESTION_VERSION_CONFLICT") << true
                                           << Kind::QuestionsChanged << "QUESTION_VERSION_CONFLICT"
                                           << "";
        QTest::newRow("revision conflict with the server's copy")
            << 409 << none << conflictBody("ATTEMPT_REVISION_CONFLICT", kAttemptA1) << true
            << Kind::RevisionConflict << "ATTEMPT_REVISION_CONFLICT"
            << "a1";
        QTest::newRow("revision conflict with no copy to build on")
            << 409 << none << conflictBody("ATTEMPT_REVISION_CONFLICT") << true << Kind::Refused
            << "ATTEMPT_REVISION_CONFLICT"
            << "";
        QTest::newRow("revision conflict with a copy without an id")
            << 409 << none << conflictBody("ATTEMPT_REVISION_CONFLICT", R"({"revision":4})") << true
            << Kind::Refused << "ATTEMPT_REVISION_CONFLICT"
            << "";
        QTest::newRow("no answer") << 0 << offline << QByteArray() << true << Kind::Unreachable << ""
                                   << "";
        QTest::newRow("no answer, signed out")
            << 0 << offline << QByteArray() << false << Kind::Unreachable << ""
            << "";
        QTest::newRow("timed out") << 0 << int(QNetworkReply::TimeoutError) << QByteArray() << true
                                   << Kind::Unreachable << ""
                                   << "";
        QTest::newRow("401 to a user signed out")
            << 401 << none << QByteArray() << false << Kind::SignedOut << ""
            << "";
        QTest::newRow("403 to a user signed out")
            << 403 << none << QByteArray() << false << Kind::SignedOut << ""
            << "";
        QTest::newRow("403 to a user signed in") << 403 << none << QByteArray() << true << Kind::Refused << ""
                                                 << "";
        QTest::newRow("401 to a user signed in") << 401 << none << QByteArray() << true << Kind::Refused << ""
                                                 << "";
        QTest::newRow("gateway's 502") << 502 << none << QByteArray() << true << Kind::Passing << ""
                                       << "";
        QTest::newRow("503") << 503 << none << QByteArray() << true << Kind::Passing << ""
                             << "";
        QTest::newRow("429") << 429 << none << QByteArray() << true << Kind::Passing << ""
                             << "";
        QTest::newRow("503 to a user signed out")
            << 503 << none << QByteArray() << false << Kind::Passing << ""
            << "";
        QTest::newRow("another code with a 503")
            << 503 << none << conflictBody("MAINTENANCE") << true << Kind::Passing << "MAINTENANCE"
            << "";
        QTest::newRow("validation") << 422 << none << conflictBody("INVALID_ANSWER") << true << Kind::Refused
                                    << "INVALID_ANSWER"
                                    << "";
        QTest::newRow("conflict without a code")
            << 409 << none << QByteArray(R"({"message":"Conflict"})") << true << Kind::Refused << ""
            << "";
        QTest::newRow("a body that is no JSON")
            << 400 << none << QByteArray("<html>Bad request</html>") << true << Kind::Refused << ""
            << "";
    }

    void sortsTheServersAnswer()
    {
        QFETCH(int, status);
        QFETCH(int, networkError);
        QFETCH(QByteArray, body);
        QFETCH(bool, signedIn);
        QFETCH(QuizRefusal::Kind, kind);
        QFETCH(QString, code);
        QFETCH(QString, attemptId);

        const AppFailure failure = AppFailure::fromResponse(status, QNetworkReply::NetworkError(networkError),
                                                            body, QStringLiteral("Could not save."));
        QVERIFY(!failure.code.isEmpty());
        const QuizRefusal::Sorted sorted = QuizRefusal::sort(failure, signedIn);
        QCOMPARE(sorted.kind, kind);
        QCOMPARE(sorted.code, code);
        QCOMPARE(sorted.attempt.value(QStringLiteral("id")).toString(), attemptId);
    }
};

QTEST_GUILESS_MAIN(tst_QuizRefusal)
#include "tst_QuizRefusal.moc"
