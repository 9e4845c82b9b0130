#include "learning/NotificationRecords.h"

#include <QJsonObject>
#include <QLocale>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <optional>

namespace quorin {

namespace {

const QString kMetadata = QStringLiteral("metadata");
const QString kCourseId = QStringLiteral("courseId");
const QString kSectionId = QStringLiteral("sectionId");
const QString kResourceId = QStringLiteral("resourceId");
const QString kTargetUrl = QStringLiteral("targetUrl");

// Whether a field counts as given: a missing or null value, false, zero and the empty text do not
// (the server sends 0 or "" for "none"); any other value, an object or a list included, does.
bool isSet(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return false;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
        return !value.toString().isEmpty();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double: {
        const double number = value.toDouble();
        return number != 0 && !std::isnan(number);
    }
    default:
        return true;
    }
}

int hexValue(QChar character)
{
    const char16_t unit = character.unicode();
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

// Percent-decoding as a URI component: every "%" must start two hex digits, and each run of
// escapes must make whole UTF-8 characters; otherwise nothing is decoded.
std::optional<QString> percentDecoded(const QString &text)
{
    QString decoded;
    decoded.reserve(text.size());
    qsizetype index = 0;
    while (index < text.size()) {
        if (text.at(index) != QLatin1Char('%')) {
            decoded.append(text.at(index));
            ++index;
            continue;
        }
        QByteArray bytes;
        while (index < text.size() && text.at(index) == QLatin1Char('%')) {
            const int high = index + 1 < text.size() ? hexValue(text.at(index + 1)) : -1;
            const int low = index + 2 < text.size() ? hexValue(text.at(index + 2)) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.append(char(high * 16 + low));
            index += 3;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString run = utf8.decode(bytes);
        if (utf8.hasError())
            return std::nullopt;
        decoded.append(run);
    }
    return decoded;
}

} // namespace

QJsonArray NotificationRecords::listFromReply(const QJsonDocument &reply)
{
    if (reply.isArray())
        return reply.array();
    const QJsonObject object = reply.object();
    for (const QString &key : {QStringLiteral("data"), QStringLiteral("notifications")}) {
        const QJsonValue value = object.value(key);
        if (value.isArray())
            return value.toArray();
    }
    return {};
}

QVariantMap NotificationRecords::recordFrom(const QJsonValue &notification)
{
    const QJsonObject server = notification.toObject();
    QVariantMap record = server.toVariantMap();
    const QJsonValue inner = server.value(QStringLiteral("object"));
    if (!inner.isObject())
        return record;
    const QJsonObject object = inner.toObject();
    for (const QString &key : {QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("entityType"),
                               QStringLiteral("entityId"), QStringLiteral("createdAt")}) {
        // toString() gives empty text for every non-text value, a numeric id included.
        record.insert(key, object.value(key).toString());
    }
    const QJsonValue metadata = object.value(QStringLiteral("metadata"));
    if (metadata.isObject())
        record.insert(QStringLiteral("metadata"), metadata.toObject().toVariantMap());
    return record;
}

int NotificationRecords::unreadCountFromReply(const QJsonDocument &reply)
{
    // toInt gives the default for a fractional or out-of-range number and for any non-number.
    return reply.object().value(QStringLiteral("count")).toInt(0);
}

bool NotificationRecords::isRead(const QVariantMap &record)
{
    return record.value(QStringLiteral("isRead")).toBool();
}

QString NotificationRecords::normalizedIdentifier(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    return value.toString().trimmed();
}

QString NotificationRecords::identifierFromUrl(const QString &url, const QStringList &keywords)
{
    qsizetype end = url.size();
    for (const QChar mark : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype found = url.indexOf(mark);
        if (found >= 0)
            end = std::min(end, found);
    }
    const QStringList pieces = url.left(end).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QLocale locale;
    for (qsizetype index = 0; index + 1 < pieces.size(); ++index) {
        if (!keywords.contains(locale.toLower(pieces.at(index))))
            continue;
        const QString next = pieces.at(index + 1);
        return percentDecoded(next).value_or(next);
    }
    return {};
}

QVariantMap NotificationRecords::notificationTarget(const QVariantMap &record)
{
    const QVariantMap metadata = record.value(kMetadata).toMap();
    QString courseId = normalizedIdentifier(metadata.value(kCourseId));
    QString sectionId = normalizedIdentifier(metadata.value(kSectionId));
    QString resourceId;
    for (const QString &key : {kResourceId, QStringLiteral("contentId"), QStringLiteral("lessonId")}) {
        if (isSet(metadata.value(key))) {
            resourceId = normalizedIdentifier(metadata.value(key));
            break;
        }
    }
    // The entity id names a lesson only; it never stands for a course or a section.
    if (resourceId.isEmpty() &&
        normalizedIdentifier(record.value(QStringLiteral("entityType"))).toUpper() == QLatin1String("LESSON"))
        resourceId = normalizedIdentifier(record.value(QStringLiteral("entityId")));

    const QVariant link =
        isSet(metadata.value(kTargetUrl)) ? metadata.value(kTargetUrl) : record.value(kTargetUrl);
    const QString url = isSet(link) ? link.toString() : QString();
    if (courseId.isEmpty())
        courseId = identifierFromUrl(url, {QStringLiteral("course"), QStringLiteral("courses")});
    if (sectionId.isEmpty())
        sectionId = identifierFromUrl(url, {QStringLiteral("section"), QStringLiteral("sections")});
    if (resourceId.isEmpty())
        resourceId = identifierFromUrl(url, {QStringLiteral("resource"), QStringLiteral("resources"),
                                             QStringLiteral("content"), QStringLiteral("contents"),
                                             QStringLiteral("lesson"), QStringLiteral("lessons")});
    return {{kCourseId, courseId}, {kSectionId, sectionId}, {kResourceId, resourceId}};
}

} // namespace quorin
