#include "learning/NotificationsController.h"

#include "app/ResponseRules.h"
#include "learning/NotificationRecords.h"
#include "net/RestPath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using quorin::NotificationListLoad;
using quorin::NotificationRecords;

namespace {

const QString kIsRead = QStringLiteral("isRead");

} // namespace

NotificationsController::NotificationsController(QObject *parent)
    : NotificationsController(NetworkManager::instance(), ProductionPollIntervalMs, parent)
{
}

NotificationsController::NotificationsController(NetworkManager *network, int pollIntervalMs, QObject *parent)
    : QObject(parent)
    , m_pollTimer(new QTimer(this))
    , m_network(network)
{
    m_pollTimer->setInterval(pollIntervalMs);
    m_pollTimer->setSingleShot(false);
    connect(m_pollTimer, &QTimer::timeout, this, &NotificationsController::onPollTimer);
    if (m_network)
        connect(m_network, &NetworkManager::isAuthenticatedChanged, this,
                &NotificationsController::onAuthStateChanged);
    onAuthStateChanged();
}

void NotificationsController::fetchNotifications()
{
    if (!isSignedIn())
        return;
    const bool wasLoading = isLoading();
    const AppFailure failureBefore = listFailure();
    const quint64 ticket = m_listLoad.begin(m_isFilterUnread ? NotificationListLoad::Filter::Unread
                                                             : NotificationListLoad::Filter::All);
    announceLoading(wasLoading);
    announceListFailure(failureBefore);
    const QString filter = m_isFilterUnread ? QStringLiteral("unread") : QStringLiteral("all");
    send(NetworkManager::HttpMethod::Get,
         QStringLiteral("notifications?filter=%1&page=1&limit=50").arg(filter),
         [this, ticket](const QJsonDocument &reply, const AppFailure &failure, bool currentSession) {
             handleListReply(ticket, reply, failure, currentSession);
         },
         {quorin::ResponseRules::list({QStringLiteral("data"), QStringLiteral("notifications")}), 0});
}

QVariantMap NotificationsController::notificationTarget(const QVariant &record) const
{
    return NotificationRecords::notificationTarget(record.toMap());
}

QString NotificationsController::normalizedIdentifier(const QVariant &value) const
{
    return NotificationRecords::normalizedIdentifier(value);
}

QString NotificationsController::identifierFromUrl(const QVariant &url, const QStringList &keywords) const
{
    // A missing or null URL reads as the empty text, not as "undefined" or "null".
    return NotificationRecords::identifierFromUrl(url.isNull() ? QString() : url.toString(), keywords);
}

void NotificationsController::fetchUnreadCount()
{
    if (!isSignedIn())
        return;
    send(NetworkManager::HttpMethod::Get, QStringLiteral("notifications/unread-count"),
         std::bind_front(&NotificationsController::handleCountReply, this),
         {quorin::ResponseRules::object({{QStringLiteral("count"), QJsonValue::Double}}), 0});
}

void NotificationsController::markAsRead(const QString &id)
{
    const QString segment = quorin::RestPath::segment(id);
    if (!isSignedIn() || segment.isEmpty())
        return;
    for (qsizetype index = 0; index < m_notifications.size(); ++index) {
        QVariantMap record = m_notifications.at(index).toMap();
        if (record.value(QStringLiteral("id")).toString() != id)
            continue;
        if (!NotificationRecords::isRead(record)) {
            if (m_isFilterUnread) {
                m_notifications.removeAt(index);
            } else {
                record.insert(kIsRead, true);
                m_notifications[index] = record;
            }
            Q_EMIT notificationsChanged();
            if (m_unreadCount > 0) {
                --m_unreadCount;
                Q_EMIT unreadCountChanged();
            }
        }
        break;
    }
    send(NetworkManager::HttpMethod::Patch, QStringLiteral("notifications/%1/read").arg(segment),
         std::bind_front(&NotificationsController::handleMarkReply, this));
}

void NotificationsController::markAllAsRead()
{
    if (!isSignedIn())
        return;
    bool changed = false;
    for (QVariant &entry : m_notifications) {
        QVariantMap record = entry.toMap();
        if (NotificationRecords::isRead(record))
            continue;
        record.insert(kIsRead, true);
        entry = record;
        changed = true;
    }
    if (changed)
        Q_EMIT notificationsChanged();
    if (m_unreadCount != 0) {
        m_unreadCount = 0;
        Q_EMIT unreadCountChanged();
    }
    send(NetworkManager::HttpMethod::Post, QStringLiteral("notifications/read-all"),
         std::bind_front(&NotificationsController::handleMarkReply, this));
}

void NotificationsController::setFilterUnread(bool unreadOnly)
{
    if (unreadOnly == m_isFilterUnread)
        return;
    m_isFilterUnread = unreadOnly;
    Q_EMIT filterChanged();
    fetchNotifications();
}

void NotificationsController::onPollTimer()
{
    fetchUnreadCount();
}

void NotificationsController::onAuthStateChanged()
{
    if (isSignedIn()) {
        // Also after every token refresh: one more count and a fresh period.
        fetchUnreadCount();
        m_pollTimer->start();
        return;
    }
    m_pollTimer->stop();
    ++m_sessionGeneration;
    clearForSignedOut();
}

bool NotificationsController::isSignedIn() const
{
    return m_network && m_network->isAuthenticated();
}

void NotificationsController::send(NetworkManager::HttpMethod method, const QString &path,
                                   ReplyHandler handler, const quorin::RestAnswerRules &rules)
{
    // Only the verbs that carry a body send this empty object.
    m_network->sendRequestDetailed(
        method, path, QJsonObject(), rules,
        [controller = QPointer(this), generation = m_sessionGeneration,
         handler = std::move(handler)](const QJsonDocument &reply, const NetworkFailure &failure) {
            if (controller)
                handler(reply, failure.failure, generation == controller->m_sessionGeneration);
        });
}

void NotificationsController::announceLoading(bool wasLoading)
{
    if (isLoading() != wasLoading)
        Q_EMIT loadingStatusChanged();
}

void NotificationsController::announceListFailure(const AppFailure &failureBefore)
{
    if (listFailure() != failureBefore)
        Q_EMIT listFailureChanged();
}

void NotificationsController::reportFailure(const AppFailure &failure)
{
    m_failure = failure;
    Q_EMIT failureChanged();
    Q_EMIT notificationsError(m_failure);
}

// The list and its failure change before the loading ends, and the loading starts before the
// failure goes: in between, a list that is neither loading nor failed would read as empty.
void NotificationsController::handleListReply(quint64 ticket, const QJsonDocument &reply,
                                              const AppFailure &failure, bool currentSession)
{
    const bool wasLoading = isLoading();
    const AppFailure failureBefore = listFailure();
    // A reply to a request sent before a sign-out is superseded by it.
    const NotificationListLoad::Outcome outcome = m_listLoad.answer(ticket, failure);
    if (!currentSession)
        return;
    if (!failure.code.isEmpty()) {
        announceListFailure(failureBefore);
        if (outcome == NotificationListLoad::Outcome::FailedDroppingRows && !m_notifications.isEmpty()) {
            m_notifications.clear();
            Q_EMIT notificationsChanged();
        }
        announceLoading(wasLoading);
        reportFailure(failure);
        return;
    }
    if (outcome != NotificationListLoad::Outcome::Replaced)
        return;
    m_failure = AppFailure();
    Q_EMIT failureChanged();
    replaceList(reply);
    announceLoading(wasLoading);
    fetchUnreadCount();
}

void NotificationsController::replaceList(const QJsonDocument &reply)
{
    QVariantList notifications;
    const QJsonArray list = NotificationRecords::listFromReply(reply);
    notifications.reserve(list.size());
    for (const QJsonValue &notification : list)
        notifications.append(NotificationRecords::recordFrom(notification));
    m_notifications = notifications;
    Q_EMIT notificationsChanged();
}

void NotificationsController::handleCountReply(const QJsonDocument &reply, const AppFailure &failure,
                                               bool currentSession)
{
    if (!currentSession)
        return;
    if (!failure.code.isEmpty()) {
        reportFailure(failure);
        return;
    }
    const int count = NotificationRecords::unreadCountFromReply(reply);
    if (count == m_unreadCount)
        return;
    m_unreadCount = count;
    Q_EMIT unreadCountChanged();
}

void NotificationsController::handleMarkReply(const QJsonDocument &, const AppFailure &failure,
                                              bool currentSession)
{
    if (!currentSession || failure.code.isEmpty())
        return;
    reportFailure(failure);
    // The server's list and count replace the optimistic change.
    fetchNotifications();
}

void NotificationsController::clearForSignedOut()
{
    const bool wasLoading = isLoading();
    const AppFailure failureBefore = listFailure();
    m_listLoad.reset();
    announceLoading(wasLoading);
    announceListFailure(failureBefore);
    m_notifications.clear();
    m_unreadCount = 0;
    Q_EMIT notificationsChanged();
    Q_EMIT unreadCountChanged();
}
