/*
 * Turns the outcome of an HTTP request, or a failure found on the client, into a filled
 * AppFailure. fromResponse first derives category, code, severity and the retry flag from the
 * status and network error alone. It then reads the body: a JSON object may replace the code and
 * supplies messages, while other non-blank bodies are only quoted for support. The first message
 * goes to the user, the rest to the technical details.
 */
#include "app/AppFailure.h"

#include "app/ResponseRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

namespace {

constexpr qsizetype MaximumCodeLength = 80;
constexpr qsizetype QuotedBodyLimit = 2048;

// The order decides: 401, 403, 409 and 429 are picked out before the 400 to 499 range would take
// them, so 404 gives "validation" but 409 "conflict". A 200 with a dropped connection ends as
// "network", as does status 0 even without an error.
QString categoryFor(int status, int error)
{
    if (status == 401 || status == 403)
        return QStringLiteral("authentication");
    if (status == 409)
        return QStringLiteral("conflict");
    if (status == 429)
        return QStringLiteral("rate_limit");
    if (status >= 400 && status <= 499)
        return QStringLiteral("validation");
    if (status >= 500)
        return QStringLiteral("server");
    if (error == 0 && status != 0)
        return QStringLiteral("unknown");
    return QStringLiteral("network");
}

QString codeFor(int status, int error)
{
    // A status wins over the network error, so an answer of 200 that then timed out gets HTTP_200;
    // timedOut() still sees it through networkError.
    if (status > 0)
        return QStringLiteral("HTTP_%1").arg(status);
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("NETWORK_OFFLINE");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("NETWORK_DNS");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("NETWORK_TIMEOUT");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("NETWORK_TLS");
    default:
        return QStringLiteral("NETWORK_%1").arg(error);
    }
}

bool isRetryable(int status, int error)
{
    // Status 0 already covers every network error that came without an answer; the error tests
    // matter when a status did arrive, as with 200 and a TimeoutError.
    return status == 0 || status == 408 || status == 429 || status >= 500 ||
           error == QNetworkReply::TimeoutError || error == QNetworkReply::TemporaryNetworkFailureError ||
           error == QNetworkReply::NetworkSessionFailedError;
}

bool isCodeCharacter(QChar character)
{
    if (character.unicode() < 0x80) {
        const char ascii = char(character.unicode());
        return (ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z') ||
               (ascii >= '0' && ascii <= '9') || ascii == '-' || ascii == '.' || ascii == '_';
    }
    // Judged per UTF-16 unit: a surrogate is neither letter nor number, so characters outside the
    // Basic Multilingual Plane never make a code.
    return character.isLetterOrNumber();
}

// The backend's own error code, when its "error" member is a short code-like word.
QString backendCode(const QJsonValue &error)
{
    if (!error.isString())
        return {};
    const QString text = error.toString().trimmed();
    if (text.isEmpty() || text.size() > MaximumCodeLength)
        return {};
    for (const QChar character : text) {
        // One space is enough to refuse the text: "Not found" gives no code and is left for
        // readErrorObject to read as a message.
        if (!isCodeCharacter(character))
            return {};
    }
    // Different spellings of one code come out alike: "rate-limit" and "RATE_LIMIT" both give
    // RATE_LIMIT.
    return text.toUpper().replace(QLatin1Char('-'), QLatin1Char('_'));
}

// Walks strings, arrays and objects depth first; numbers, booleans and null add nothing. The
// recursion has no depth check of its own and relies on fromResponse refusing bodies nested past
// the limit. {"message":"A","details":["B","A"]} yields A, B.
QStringList collectMessages(const QJsonValue &value)
{
    QStringList messages;
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        if (!text.isEmpty())
            messages.append(text);
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &element : array)
            messages.append(collectMessages(element));
    } else if (value.isObject()) {
        // The keys are taken in this order, not the body's, so that "message" comes first.
        const QJsonObject object = value.toObject();
        for (const QLatin1String key :
             {QLatin1String("message"), QLatin1String("details"), QLatin1String("error")}) {
            if (object.contains(key))
                messages.append(collectMessages(object.value(key)));
        }
    }
    messages.removeDuplicates();
    return messages;
}

// Reads a JSON object body: may replace the code, fills technicalDetails with the compact JSON
// and returns the backend's messages, first one first.
QStringList readErrorObject(const QJsonObject &object, AppFailure &failure)
{
    const QString candidate = backendCode(object.value(QLatin1String("error")));
    // "error" serves once, as the code or as text read before the other two: with status 400,
    // {"error":"Bad name","message":"Retry"} keeps HTTP_400 and yields "Bad name" first.
    QList<QLatin1String> messageKeys{QLatin1String("message"), QLatin1String("details")};
    if (candidate.isEmpty())
        messageKeys.prepend(QLatin1String("error"));
    else
        failure.code = candidate;

    QStringList messages;
    for (const QLatin1String key : messageKeys)
        messages.append(collectMessages(object.value(key)));
    // With {"error":"not-found"} alone, NOT_FOUND is both the code and the only message, so the
    // caller's fallback text is not used.
    if (messages.isEmpty() && !candidate.isEmpty())
        messages.append(candidate);
    messages.removeDuplicates();

    failure.technicalDetails = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return messages;
}

} // namespace

bool AppFailure::timedOut() const
{
    // A failure made from the same ending elsewhere carries the code alone.
    return networkError == QNetworkReply::TimeoutError || code == QLatin1String("NETWORK_TIMEOUT");
}

bool AppFailure::offline() const
{
    // The network category takes in time-outs too, so they are left out here.
    return category == QLatin1String("network") && !timedOut();
}

AppFailure AppFailure::local(const QString &code, const QString &userMessage, const QString &category,
                             bool retryable)
{
    AppFailure failure;
    failure.category = category;
    failure.code = code;
    failure.severity = QStringLiteral("error");
    failure.userMessage = userMessage;
    failure.retryable = retryable;
    return failure;
}

AppFailure AppFailure::fromResponse(int httpStatus, QNetworkReply::NetworkError networkError,
                                    const QByteArray &body, const QString &fallbackMessage)
{
    const int error = int(networkError);
    AppFailure failure;
    failure.httpStatus = httpStatus;
    failure.networkError = error;
    failure.category = categoryFor(httpStatus, error);
    failure.code = codeFor(httpStatus, error);
    failure.retryable = isRetryable(httpStatus, error);
    const bool critical = error == QNetworkReply::SslHandshakeFailedError || httpStatus >= 500;
    failure.severity = critical ? QStringLiteral("critical") : QStringLiteral("error");
    failure.supportRecommended = critical && !failure.retryable;

    QJsonParseError parseError;
    // A body nested past the limit is quoted, never parsed: its messages would be read recursively.
    const bool tooDeep =
        quorin::ResponseRules::nestsDeeperThan(body, quorin::ResponseRules::MaximumJsonNesting);
    // fromJson does not run on a body nested too deep, so parseError is set by hand below for the
    // quoted text.
    const QJsonDocument document = tooDeep ? QJsonDocument() : QJsonDocument::fromJson(body, &parseError);
    if (tooDeep)
        parseError.error = QJsonParseError::DeepNesting;
    QStringList messages;
    if (document.isObject()) {
        messages = readErrorObject(document.object(), failure);
    } else if (!body.trimmed().isEmpty()) {
        // Reached by broken JSON and by valid JSON that is no object. The cut counts bytes, not
        // characters.
        failure.technicalDetails =
            parseError.errorString() + QStringLiteral(": ") + QString::fromUtf8(body.left(QuotedBodyLimit));
    }

    if (messages.isEmpty()) {
        const QString fallback = fallbackMessage.trimmed();
        failure.userMessage =
            fallback.isEmpty() ? QObject::tr("The request could not be completed.") : fallback;
    } else {
        // The whole text stays in the technical details.
        failure.userMessage = quorin::ResponseRules::shownServerMessage(messages.takeFirst());
        // takeFirst() removed the message shown to the user, so only the others are added below
        // the JSON.
        if (!messages.isEmpty())
            failure.technicalDetails += QLatin1Char('\n') + messages.join(QLatin1Char('\n'));
    }
    return failure;
}

void AppFailure::registerMetaType()
{
    qRegisterMetaType<AppFailure>("AppFailure");
}
