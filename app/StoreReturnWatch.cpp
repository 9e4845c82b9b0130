#include "app/StoreReturnWatch.h"

#include "app/PreferencesStore.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <utility>

namespace quorin {
namespace {

// The process's watch, while it lives, for the store's writes on any thread.
std::atomic<StoreReturnWatch *> processWatch{nullptr};

void tellProcessWatch()
{
    if (StoreReturnWatch *watch = processWatch.load())
        watch->writeLanded();
}

} // namespace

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
    static const bool told = [] {
        processWatch.store(&watch);
        PreferencesStore::setWrittenListener(&tellProcessWatch);
        return true;
    }();
    (void)told;
    return &watch;
}

StoreReturnWatch::~StoreReturnWatch()
{
    StoreReturnWatch *self = this;
    processWatch.compare_exchange_strong(self, nullptr);
}

void StoreReturnWatch::awaitReadable(QObject *owner, std::function<void()> readable)
{
    await(owner, std::move(readable), false);
}

void StoreReturnWatch::awaitWritable(QObject *owner, std::function<void()> writable)
{
    await(owner, std::move(writable), m_storeReads());
}

void StoreReturnWatch::await(QObject *owner, std::function<void()> callBack, bool untilWritten)
{
    m_waiting.removeIf([owner](const Waiting &waiting) { return waiting.owner == owner; });
    m_waiting.append({owner, std::move(callBack), untilWritten});
    // A last save at exit may wait too, with no event loop left to look.
    if (!untilWritten && !m_lookTimer->isActive() && QCoreApplication::instance())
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
    callBackWaiting(Moment::StoreReads);
    return true;
}

bool StoreReturnWatch::lastLook()
{
    (void)PreferencesStore::giveUpGoneFile();
    if (!m_storeReads())
        return false;
    // The last chance: the changes a full disk refused are tried once more.
    callBackWaiting(Moment::WriteLanded);
    return true;
}

void StoreReturnWatch::writeLanded()
{
    // m_callingBack belongs to the watch's thread: another thread's write never reads it.
    if (QThread::currentThread() == thread() && m_callingBack)
        return;
    QMetaObject::invokeMethod(this, &StoreReturnWatch::storeWritten, Qt::QueuedConnection);
}

void StoreReturnWatch::storeWritten()
{
    // Heard a turn of the event loop later: the store may have gone since.
    if (m_storeReads())
        callBackWaiting(Moment::WriteLanded);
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
    if (!awaitsALook()) {
        m_lookTimer->stop();
        return;
    }
    (void)lookNow();
}

bool StoreReturnWatch::awaitsALook() const
{
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(),
                       [](const Waiting &waiting) { return !waiting.untilWritten; });
}

void StoreReturnWatch::callBackWaiting(Moment moment)
{
    QList<Waiting> called;
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    for (const Waiting &owner : waiting) {
        // A store that reads all along tells nothing to an owner whose write it refused.
        if (owner.untilWritten && moment == Moment::StoreReads)
            m_waiting.append(owner);
        else
            called.append(owner);
    }
    if (!awaitsALook())
        m_lookTimer->stop();
    if (called.isEmpty())
        return;
    m_notSavedSaid = false;
    // A call back may wait again (the store went while it read, the disk is still full) or end
    // another owner.
    const QScopedValueRollback callingBack(m_callingBack, true);
    for (const Waiting &owner : std::as_const(called)) {
        if (owner.owner)
            owner.readable();
    }
}

} // namespace quorin
