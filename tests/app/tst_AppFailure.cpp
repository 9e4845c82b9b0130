/*
 * Pins how AppFailure condenses an HTTP status, a Qt network error, a response body and a fallback
 * text into one record that pages can show. The tests on fromResponse go from the classification
 * by status and error, with an empty body, to what a body adds: a code, a user message and
 * technical details. Later tests cover records built by local(), the timedOut() and offline()
 * answers drawn from a record, and the record's face towards QVariant and QML. Table-driven slots
 * take their rows from the slot of the same name ending in _data, and no test sends a request.
 */
#include "app/AppFailure.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTest>

namespace {

// Gives the text expected in technicalDetails for a JSON object body. Parsing and writing it again
// drops white space and sorts the member names, so {"message":1,"details":2} comes back as
// {"details":2,"message":1}.
QString compactJson(const QByteArray &body)
{
    return QString::fromUtf8(QJsonDocument::fromJson(body).toJson(QJsonDocument::Compact));
}

// Asks Qt's parser for its own wording, so that the expected details don't depend on a message
// text copied into the test.
QString parserErrorText(const QByteArray &body)
{
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return error.errorString();
}

// Builds the body through QJsonObject, which escapes the text where needed, so a row can pass
// whatever string it likes.
QByteArray errorBody(const QString &error)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

// The padding is deliberate: a message equal to TrimmedFallback shows both that the fallback was
// used and that it was trimmed.
const QString Fallback = QStringLiteral("  Could not reach the server.  ");
const QString TrimmedFallback = QStringLiteral("Could not reach the server.");

} // namespace

class tst_AppFailure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the first test. travelsInVariants looks the type up by its name, which works
    // only once it is registered.
    void initTestCase() { AppFailure::registerMetaType(); }

    // Errors are given as plain QNetworkReply::NetworkError numbers. The rows cover a status
    // alone, an error alone and both together, where the two can pull in different directions.
    void classifiesStatusAndNetworkError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<bool>("retryable");
        QTest::addColumn<bool>("supportRecommended");

        const QString network = QStringLiteral("network");
        const QString error = QStringLiteral("error");
        const QString critical = QStringLiteral("critical");
        QTest::newRow("host not found") << 0 << 3 << network << "NETWORK_DNS" << error << true << false;
        // Status 0 is enough for the network category, even with no error; the code then ends in
        // the error number, here 0.
        QTest::newRow("no status, no error") << 0 << 0 << network << "NETWORK_0" << error << true << false;
        QTest::newRow("200 without error") << 200 << 0 << "unknown"
                                           << "HTTP_200" << error << false << false;
        // Unlike 0, a negative status without an error is no network failure and can't be retried.
        // The code still takes the NETWORK_ form, since HTTP_ is used for positive statuses.
        QTest::newRow("negative status") << -1 << 0 << "unknown"
                                         << "NETWORK_0" << error << false << false;
        QTest::newRow("TLS without status")
            << 0 << 6 << network << "NETWORK_TLS" << critical << true << false;
        // The 403 decides category and code although a TLS error came with it. This is the only
        // row that recommends support.
        QTest::newRow("403 with TLS failure") << 403 << 6 << "authentication"
                                              << "HTTP_403" << critical << false << true;
        QTest::newRow("401") << 401 << 204 << "authentication"
                             << "HTTP_401" << error << false << false;
        // A time-out told by the server keeps its HTTP code and counts as validation, yet may be
        // retried, unlike the 409 below.
        QTest::newRow("408") << 408 << 0 << "validation"
                             << "HTTP_408" << error << true << false;
        QTest::newRow("409") << 409 << 0 << "conflict"
                             << "HTTP_409" << error << false << false;
        QTest::newRow("429") << 429 << 0 << "rate_limit"
                             << "HTTP_429" << error << true << false;
        QTest::newRow("503") << 503 << 0 << "server"
                             << "HTTP_503" << critical << true << false;
        // Errors 1, 2, 7 and 8 share the code NETWORK_OFFLINE, while a time-out, a DNS failure and
        // a TLS failure have codes of their own.
        QTest::newRow("connection refused")
            << 0 << 1 << network << "NETWORK_OFFLINE" << error << true << false;
        QTest::newRow("remote host closed")
            << 0 << 2 << network << "NETWORK_OFFLINE" << error << true << false;
        QTest::newRow("temporary failure")
            << 0 << 7 << network << "NETWORK_OFFLINE" << error << true << false;
        QTest::newRow("session failed") << 0 << 8 << network << "NETWORK_OFFLINE" << error << true << false;
        QTest::newRow("time-out") << 0 << 4 << network << "NETWORK_TIMEOUT" << error << true << false;
        // An error without a name of its own puts its number in the code: 99 gives NETWORK_99.
        QTest::newRow("unknown error") << 0 << 99 << network << "NETWORK_99" << error << true << false;
        QTest::newRow("negative status with time-out")
            << -1 << 4 << network << "NETWORK_TIMEOUT" << error << true << false;
        // A success status doesn't hide a broken transfer: the error sets the category and allows
        // a retry, while the code still comes from the status.
        QTest::newRow("200 with temporary failure")
            << 200 << 7 << network << "HTTP_200" << error << true << false;
    }

    // The body is empty in each row, so the code comes from the status and error alone, the
    // message is the trimmed fallback and there are no details. Status and error must be stored
    // unchanged, even -1.
    void classifiesStatusAndNetworkError()
    {
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(QString, category);
        QFETCH(QString, code);
        QFETCH(QString, severity);
        QFETCH(bool, retryable);
        QFETCH(bool, supportRecommended);

        const AppFailure failure =
            AppFailure::fromResponse(status, QNetworkReply::NetworkError(error), QByteArray(), Fallback);
        QCOMPARE(failure.category, category);
        QCOMPARE(failure.code, code);
        QCOMPARE(failure.severity, severity);
        QCOMPARE(failure.retryable, retryable);
        QCOMPARE(failure.supportRecommended, supportRecommended);
        QCOMPARE(failure.httpStatus, status);
        QCOMPARE(failure.networkError, error);
        QCOMPARE(failure.userMessage, TrimmedFallback);
        QCOMPARE(failure.technicalDetails, QString());
    }

    // Both rows are empty once trimmed, so a fallback of white space must count as none.
    void blankFallbackGivesTheGenericMessage_data()
    {
        QTest::addColumn<QString>("fallback");
        QTest::newRow("empty") << QString();
        QTest::newRow("white space") << QStringLiteral(" \t\n ");
    }

    void blankFallbackGivesTheGenericMessage()
    {
        QFETCH(QString, fallback);
        const AppFailure failure =
            AppFailure::fromResponse(500, QNetworkReply::InternalServerError, {}, fallback);
        QCOMPARE(failure.userMessage, QStringLiteral("The request could not be completed."));
    }

    // Each row gives a body and the three texts drawn from it. The status matters where the body
    // yields no code: HTTP_ and the status then stand in.
    void readsTheBody_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("userMessage");
        QTest::addColumn<QString>("technicalDetails");

        // The code is put in upper case and its hyphen becomes an underscore. This body is already
        // compact with its names in sorted order, so the literal itself is the expected detail.
        const QByteArray credentials = R"({"error":"invalid-credentials","message":"Wrong password"})";
        QTest::newRow("backend code and message") << 401 << credentials << "INVALID_CREDENTIALS"
                                                  << "Wrong password" << QString::fromUtf8(credentials);

        const QByteArray spaced = R"({"error":"Invalid credentials"})";
        QTest::newRow("error text with a space is a message") << 401 << spaced << "HTTP_401"
                                                              << "Invalid credentials" << compactJson(spaced);

        // A dot is kept in a code, unlike a hyphen. With no other text in the body, the code in
        // its upper-case form is the message too.
        const QByteArray dotted = R"({"error":"rate.limited"})";
        QTest::newRow("code alone is also the message") << 429 << dotted << "RATE.LIMITED"
                                                        << "RATE.LIMITED" << compactJson(dotted);

        // Trimming comes before the test for a code, or the spaces around quota_exceeded would
        // make it a message. The quoted body keeps the padding.
        const QByteArray padded = R"({"error":"  quota_exceeded ","details":"  Try tomorrow. "})";
        QTest::newRow("trimmed code, trimmed details") << 400 << padded << "QUOTA_EXCEEDED"
                                                       << "Try tomorrow." << compactJson(padded);

        const QString eighty(80, QLatin1Char('a'));
        QTest::newRow("80 characters make a code") << 400 << errorBody(eighty) << eighty.toUpper()
                                                   << eighty.toUpper() << compactJson(errorBody(eighty));

        // One character over the limit turns the text into a message, which keeps its lower case,
        // and the code falls back to HTTP_400.
        const QString eightyOne(81, QLatin1Char('a'));
        QTest::newRow("81 characters make no code")
            << 400 << errorBody(eightyOne) << "HTTP_400" << eightyOne << compactJson(errorBody(eightyOne));

        // These letters have no upper case, so code and message equal the input.
        const QString arabic = QStringLiteral(u"خطأ_1");
        QTest::newRow("letters of another script make a code")
            << 400 << errorBody(arabic) << arabic << arabic << compactJson(errorBody(arabic));

        // In UTF-16 this character is a surrogate pair, and neither half is a letter by itself.
        const QString astral = QStringLiteral(u"code\U0001D400");
        QTest::newRow("character outside the basic plane makes no code")
            << 400 << errorBody(astral) << "HTTP_400" << astral << compactJson(errorBody(astral));

        // The first message, A, goes to the user and its repeat under details is dropped. B is
        // left over and goes on a line of its own after the quoted body.
        const QByteArray listed = R"({"message":["A","B"],"details":"A"})";
        QTest::newRow("messages from an array, duplicates dropped")
            << 400 << listed << "HTTP_400"
            << "A" << compactJson(listed) + QStringLiteral("\nB");

        // An object under error gives messages but no code. X is shown, Y is added to the details
        // and the empty string is skipped.
        const QByteArray nested = R"({"error":{"message":"X","details":["Y",""]}})";
        QTest::newRow("error object is read for messages")
            << 422 << nested << "HTTP_422"
            << "X" << compactJson(nested) + QStringLiteral("\nY");

        // A number under error and an object under message give no text, and hint is not looked
        // at. The body is still quoted in full for support.
        const QByteArray ignored = R"({"error":42,"hint":"not read","message":{"text":"not read either"}})";
        QTest::newRow("unread members leave the fallback")
            << 400 << ignored << "HTTP_400" << TrimmedFallback << compactJson(ignored);

        // The body is 12 + 4975 + 14 = 5001 bytes long. The first 2048 are quoted, the opening
        // tags and 2036 of the x's, after the parser's error and a colon.
        const QByteArray html = "<html><body>" + QByteArray(4975, 'x') + "</body></html>";
        QTest::newRow("HTML is quoted up to 2048 bytes")
            << 502 << html << "HTTP_502" << TrimmedFallback
            << parserErrorText(html) + QStringLiteral(": ") + QString::fromLatin1(html.left(2048));

        const QByteArray shortText = "  Bad Gateway\n";
        QTest::newRow("short text is quoted whole and untrimmed")
            << 502 << shortText << "HTTP_502" << TrimmedFallback
            << parserErrorText(shortText) + QStringLiteral(": ") + QString::fromLatin1(shortText);

        // A body of white space alone counts as empty: there is no quote and no parser error
        // either.
        QTest::newRow("white space body")
            << 502 << QByteArray("  \r\n\t ") << "HTTP_502" << TrimmedFallback << QString();

        // An array is valid JSON, so the parser has no error to tell, but its strings are not
        // taken as members. It is quoted like plain text, behind Qt's wording for "no error".
        const QByteArray array = R"(["error","message"])";
        QJsonParseError noError;
        noError.error = QJsonParseError::NoError;
        QTest::newRow("JSON array is not read")
            << 400 << array << "HTTP_400" << TrimmedFallback
            << noError.errorString() + QStringLiteral(": ") + QString::fromLatin1(array);
    }

    // The same network error goes with every row, so differences in the results come from the
    // status and the body.
    void readsTheBody()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, userMessage);
        QFETCH(QString, technicalDetails);

        const AppFailure failure =
            AppFailure::fromResponse(status, QNetworkReply::UnknownServerError, body, Fallback);
        QCOMPARE(failure.code, code);
        QCOMPARE(failure.userMessage, userMessage);
        QCOMPARE(failure.technicalDetails, technicalDetails);
    }

    // A code from the body replaces HTTP_503 and nothing else: category, severity and retryable
    // still follow the status.
    void bodyCodeKeepsTheClassification()
    {
        const AppFailure failure = AppFailure::fromResponse(503, QNetworkReply::ServiceUnavailableError,
                                                            R"({"error":"maintenance"})", {});
        QCOMPARE(failure.code, QStringLiteral("MAINTENANCE"));
        QCOMPARE(failure.category, QStringLiteral("server"));
        QCOMPARE(failure.severity, QStringLiteral("critical"));
        QVERIFY(failure.retryable);
        QCOMPARE(failure.httpStatus, 503);
    }

    void quotedBodyCutInsideACharacterEndsInAReplacement()
    {
        // 2047 ASCII bytes, then a two-byte character that the limit cuts in half.
        const QByteArray body = QByteArray(2047, 'x') + QStringLiteral(u"é and more").toUtf8();
        // The limit counts bytes, so the quote ends with the first of the two bytes of é, which
        // decodes to U+FFFD. The check looks at the end because the parser's error comes first.
        const AppFailure failure = AppFailure::fromResponse(502, QNetworkReply::UnknownServerError, body, {});
        QVERIFY(failure.technicalDetails.endsWith(QString(2047, QLatin1Char('x')) +
                                                  QChar(QChar::ReplacementCharacter)));
    }

    void localCopiesItsArguments_data()
    {
        QTest::addColumn<bool>("retryable");
        QTest::newRow("retryable") << true;
        QTest::newRow("final") << false;
    }

    // local() takes its texts as they are, padding included, where fromResponse trims. Severity is
    // "error", and status and network error stay 0 as no reply is involved.
    void localCopiesItsArguments()
    {
        QFETCH(bool, retryable);
        const AppFailure failure =
            AppFailure::local(QStringLiteral(" PDF_TOO_LARGE "), QStringLiteral("  The file is too large. "),
                              QStringLiteral(" server "), retryable);
        QCOMPARE(failure.code, QStringLiteral(" PDF_TOO_LARGE "));
        QCOMPARE(failure.userMessage, QStringLiteral("  The file is too large. "));
        QCOMPARE(failure.category, QStringLiteral(" server "));
        QCOMPARE(failure.severity, QStringLiteral("error"));
        QCOMPARE(failure.retryable, retryable);
        QCOMPARE(failure.supportRecommended, false);
        QCOMPARE(failure.httpStatus, 0);
        QCOMPARE(failure.networkError, 0);
        QCOMPARE(failure.technicalDetails, QString());
    }

    // What kept the answer away, as the pages word it: a time-out is no lost connection, and an
    // answer of the server is neither.
    void whyNoAnswerCame_data()
    {
        QTest::addColumn<AppFailure>("failure");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<bool>("offline");
        // Status 0 stands for no answer at all, so only the network error tells these rows apart.
        const auto unanswered = [](int error) {
            return AppFailure::fromResponse(0, QNetworkReply::NetworkError(error), {}, Fallback);
        };
        QTest::newRow("no answer in time") << unanswered(QNetworkReply::TimeoutError) << true << false;
        QTest::newRow("connection refused")
            << unanswered(QNetworkReply::ConnectionRefusedError) << false << true;
        QTest::newRow("connection closed")
            << unanswered(QNetworkReply::RemoteHostClosedError) << false << true;
        QTest::newRow("host not found") << unanswered(QNetworkReply::HostNotFoundError) << false << true;
        QTest::newRow("network gone")
            << unanswered(QNetworkReply::TemporaryNetworkFailureError) << false << true;
        // A failed handshake counts as offline too: among unanswered requests, only the time-out
        // is set apart.
        QTest::newRow("TLS handshake") << unanswered(QNetworkReply::SslHandshakeFailedError) << false << true;
        QTest::newRow("the server's 503")
            << AppFailure::fromResponse(503, QNetworkReply::ServiceUnavailableError, {}, Fallback) << false
            << false;
        // The server answered, if only to say it waited too long for the request.
        QTest::newRow("the server's 408")
            << AppFailure::fromResponse(408, QNetworkReply::NoError, {}, Fallback) << false << false;
        QTest::newRow("the server's 401")
            << AppFailure::fromResponse(401, QNetworkReply::AuthenticationRequiredError, {}, Fallback)
            << false << false;
        // A local record has network error 0, so offline() can't rest on that number; the network
        // category has to be enough.
        QTest::newRow("the client closing")
            << AppFailure::local(QStringLiteral("CLIENT_CLOSING"), Fallback, QStringLiteral("network"), true)
            << false << true;
        // Same category and same zero error as the row above: the code alone makes this a
        // time-out, and timedOut excludes offline.
        QTest::newRow("a time-out the client tells itself")
            << AppFailure::local(QStringLiteral("NETWORK_TIMEOUT"), Fallback, QStringLiteral("network"), true)
            << true << false;
        QTest::newRow("no failure") << AppFailure() << false << false;
    }

    void whyNoAnswerCame()
    {
        QFETCH(AppFailure, failure);
        QFETCH(bool, timedOut);
        QFETCH(bool, offline);
        QCOMPARE(failure.timedOut(), timedOut);
        QCOMPARE(failure.offline(), offline);
    }

    // An empty code marks a record that holds no failure, so default construction must leave every
    // field empty, zero or false.
    void defaultRecordIsNoFailure()
    {
        const AppFailure failure;
        QVERIFY(failure.code.isEmpty());
        QVERIFY(failure.category.isEmpty() && failure.severity.isEmpty() && failure.userMessage.isEmpty() &&
                failure.technicalDetails.isEmpty());
        QCOMPARE(failure.httpStatus, 0);
        QCOMPARE(failure.networkError, 0);
        QVERIFY(!failure.retryable && !failure.supportRecommended);
    }

    void travelsInVariants()
    {
        const QMetaType type = QMetaType::fromName("AppFailure");
        QVERIFY(type.isValid());
        QCOMPARE(type, QMetaType::fromType<AppFailure>());

        const AppFailure failure = AppFailure::fromResponse(409, QNetworkReply::ContentConflictError, {}, {});
        // Needs AppFailure's operator==, so a field left out of that comparison would not be
        // checked here.
        QCOMPARE(QVariant::fromValue(failure).value<AppFailure>(), failure);
    }

    // Renaming or reordering a property fails here on purpose. The nine stored fields come first,
    // then the two derived answers.
    void propertiesAreTheFieldsInOrder()
    {
        // The property names are what QML reads, in the record's order.
        const QMetaObject &meta = AppFailure::staticMetaObject;
        QStringList names;
        // Starting at propertyOffset() leaves out properties a base type might bring.
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index)
            names.append(QString::fromLatin1(meta.property(index).name()));
        QCOMPARE(names,
                 (QStringList{"category", "code", "severity", "userMessage", "technicalDetails", "httpStatus",
                              "networkError", "retryable", "supportRecommended", "timedOut", "offline"}));
        // Read from the fields, never set.
        QVERIFY(!meta.property(meta.indexOfProperty("timedOut")).isWritable());
        QVERIFY(!meta.property(meta.indexOfProperty("offline")).isWritable());
        // The record is a plain value: a field can be written, but without a notify signal a QML
        // binding is not told when it changes.
        QVERIFY(meta.property(meta.indexOfProperty("code")).isWritable());
        QVERIFY(!meta.property(meta.indexOfProperty("code")).hasNotifySignal());
    }
};

// Starts a QCoreApplication only, so the test runs without a display. The moc file is included
// below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_AppFailure)
#include "tst_AppFailure.moc"
