#include "app/StoreReturnWatch.h"

#include "app/PreferencesStore.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace quorin {

StoreReturnWatch::StoreReturnWatch(Configuration configuration, QObject *parent)
    : QObject(parent)
    , m_storeReads(std::move(configuration.storeReads))
    , m_lookTimer(new QTimer(this))
{
    if (!m_storeReads)
        m_storeReads = [] { return !PreferencesStore::readFailed(*PreferencesStore::open()); };
    m_lookTimer->setObjectName(QStringLiteral("lookTimer"));
    m_lookTimer->setInterval(configuration.intervalMs);
    connect(m_lookTimer, &QTimer::timeout, this, &StoreReturnWatch::lookWhileAwaited);
}

StoreReturnWatch *StoreReturnWatch::instance()
{
    static StoreReturnWatch watch{Configuration()};
    return &watch;
}

void StoreReturnWatch::awaitReadable(QObject *owner, std::function<void()> readable)
{
    m_waiting.removeIf([owner](const Waiting &waiting) { return waiting.owner == owner; });
    m_waiting.append({owner, std::move(readable)});
    // A last save at exit may wait too, with no event loop left to look.
    if (!m_lookTimer->isActive() && QCoreApplication::instance())
        m_lookTimer->start();
}

bool StoreReturnWatch::awaits(const QObject *owner) const
{
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(),
                       [owner](const Waiting &waiting) { return waiting.owner == owner; });
}

bool StoreReturnWatch::lookNow()
{
    if (!m_storeReads())
        return false;
    callBackWaiting();
    return true;
}

bool StoreReturnWatch::lastLook()
{
    (void)PreferencesStore::giveUpGoneFile();
    return lookNow();
}

void StoreReturnWatch::changeNotSaved()
{
    if (std::exchange(m_notSavedSaid, true))
        return;
    Q_EMIT notSaved();
}

void StoreReturnWatch::lookWhileAwaited()
{
    m_waiting.removeIf([](const Waiting &waiting) { return !waiting.owner; });
    if (m_waiting.isEmpty()) {
        m_lookTimer->stop();
        return;
    }
    (void)lookNow();
}

void StoreReturnWatch::callBackWaiting()
{
    m_lookTimer->stop();
    if (m_waiting.isEmpty())
        return;
    m_notSavedSaid = false;
    // A call back may wait again (the store went while it read) or end another owner.
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    for (const Waiting &owner : waiting) {
        if (owner.owner)
            owner.readable();
    }
}

} // namespace quorin
