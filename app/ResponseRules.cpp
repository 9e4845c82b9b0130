/*
 * Screens answers before callers rely on them, and turns a bad one into a failure the interface
 * can show and the log can record. The nesting scan works on raw bytes, so it can run ahead of the
 * JSON parser. The shape rules are closures run later on the parsed document: an empty string
 * means the shape fits, anything else is a short reason code. Such a code can go into
 * unreadableAnswer, which keeps it as technical detail beside the translated text for the user.
 * Nothing here holds state between calls.
 */
#include "app/ResponseRules.h"

#include "app/DiagnosticLogger.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

namespace quorin {
namespace {

QString unreadableText()
{
    return QCoreApplication::translate("ResponseRules",
                                       "The server sent an answer this version cannot read.");
}

} // namespace

bool ResponseRules::nestsDeeperThan(const QByteArray &json, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char byte : json) {
        // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so none can pass for a
        // quote, backslash or bracket.
        if (inString) {
            // The flag covers exactly one byte: in "a\\" the second backslash is used up as
            // escaped, so the quote after it still closes the string.
            if (escaped)
                escaped = false;
            else if (byte == '\\')
                escaped = true;
            else if (byte == '"')
                inString = false;
            continue;
        }
        switch (byte) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // With limit 2, [[1]] passes and [[[ returns true at its third bracket, leaving the
            // rest unread.
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to refuse; they never lower the count below 0.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

RestAnswerRules::Check ResponseRules::object(const QList<Member> &optional)
{
    // A single list means optional members, so {} passes here.
    return object({}, optional);
}

RestAnswerRules::Check ResponseRules::object(const QList<Member> &required, const QList<Member> &optional)
{
    // The lists are captured by copy because the check runs after this call has returned.
    return [required, optional](const QJsonDocument &body) -> QString {
        if (!body.isObject())
            return QStringLiteral("not_object");
        const QJsonObject root = body.object();
        for (const auto &[name, type] : required) {
            const QJsonValue value = root.value(name);
            if (value.isUndefined() || value.isNull())
                return QStringLiteral("missing_member");
            // QJsonValue has one number type, Double, so whole numbers must be listed as Double
            // too.
            if (value.type() != type)
                return QStringLiteral("member_type");
        }
        for (const auto &[name, type] : optional) {
            const QJsonValue value = root.value(name);
            if (value.isUndefined() || value.isNull())
                continue;
            if (value.type() != type)
                return QStringLiteral("member_type");
        }
        return {};
    };
}

RestAnswerRules::Check ResponseRules::list(const QStringList &keys)
{
    return [keys](const QJsonDocument &body) -> QString {
        if (body.isArray())
            return {};
        if (!body.isObject())
            return QStringLiteral("not_list");
        const QJsonObject root = body.object();
        // One key holding an array is enough, even an empty array; with no keys, only a top-level
        // array passes.
        for (const QString &key : keys) {
            if (root.value(key).isArray())
                return {};
        }
        return QStringLiteral("not_list");
    };
}

AppFailure ResponseRules::unreadableAnswer(int httpStatus, const QString &reason)
{
    AppFailure failure = AppFailure::local(QStringLiteral("INVALID_RESPONSE"), unreadableText(),
                                           QStringLiteral("server"), true);
    failure.httpStatus = httpStatus;
    failure.technicalDetails = reason;
    return failure;
}

AppFailure ResponseRules::answerTooLarge(int httpStatus, qint64 limitBytes)
{
    AppFailure failure = AppFailure::local(
        QStringLiteral("RESPONSE_TOO_LARGE"),
        QCoreApplication::translate("ResponseRules", "The server sent more data than this version accepts."),
        QStringLiteral("server"), false);
    failure.httpStatus = httpStatus;
    failure.technicalDetails = QStringLiteral("limit_bytes=%1").arg(limitBytes);
    return failure;
}

void ResponseRules::logFailure(const QString &category, const QString &route, int httpStatus,
                               const QString &code, const QString &detail)
{
    QVariantMap fields{{QStringLiteral("route_fp"), DiagnosticLogger::fingerprint(route)},
                       {QStringLiteral("status"), httpStatus},
                       {QStringLiteral("code"), code}};
    if (!detail.isEmpty())
        fields.insert(QStringLiteral("detail"), detail);
    DiagnosticLogger::log(category, QStringLiteral("warning"), QStringLiteral("request_failed"), fields);
}

QString ResponseRules::shownServerMessage(const QString &message)
{
    if (message.size() <= MaximumServerMessageLength)
        return message;
    // One place is kept for the ellipsis: 301 UTF-16 units become 299 plus the ellipsis, or 298
    // plus it when the cut would split a pair.
    qsizetype cut = MaximumServerMessageLength - 1;
    // Never half a surrogate pair.
    if (message.at(cut - 1).isHighSurrogate())
        --cut;
    return message.left(cut) + QChar(0x2026);
}

} // namespace quorin
