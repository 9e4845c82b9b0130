#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>
#include <QVariantMap>

namespace quorin {

// How the notification replies of the backend are read. Pure functions: no network, no state.
class NotificationRecords
{
public:
    // The notifications of a list reply: the array under "data", else under "notifications",
    // else a top-level array; anything else gives none.
    [[nodiscard]] static QJsonArray listFromReply(const QJsonDocument &reply);
    // One notification as the interface reads it: the server's object with every key kept, and,
    // when its "object" member is an object, "title", "body", "entityType", "entityId" and
    // "createdAt" taken from there (texts only, else empty) and "metadata" when that is an
    // object. A non-object element gives an empty record.
    [[nodiscard]] static QVariantMap recordFrom(const QJsonValue &notification);
    // The "count" of an unread-count reply as a 32-bit integer: 0 when missing, not a number,
    // fractional or out of range.
    [[nodiscard]] static int unreadCountFromReply(const QJsonDocument &reply);
    // "isRead" read with the usual variant conversion: missing and null are false, "false" and
    // "0" too.
    [[nodiscard]] static bool isRead(const QVariantMap &record);

    // Where a notification leads. Its three ids come from the record's metadata, a "LESSON"
    // entity's id and the link URL (metadata.targetUrl, else targetUrl), in that order, each
    // source filling only what is still empty: {courseId, sectionId, resourceId}, texts, empty
    // when not found. The ids are handed on as they come: whoever puts one into a request path
    // makes it one segment there.
    [[nodiscard]] static QVariantMap notificationTarget(const QVariantMap &record);
    // An id as text without surrounding white space; empty for a missing or null value.
    [[nodiscard]] static QString normalizedIdentifier(const QVariant &value);
    // The path segment after the first segment whose lower-case form (in the current locale) is
    // one of keywords, percent-decoded; a segment that does not decode is taken as it is. The
    // query and fragment are ignored, and so is the last segment as a keyword. Empty when no
    // segment matches.
    [[nodiscard]] static QString identifierFromUrl(const QString &url, const QStringList &keywords);
};

} // namespace quorin
