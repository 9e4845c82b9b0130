#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QTimer;

namespace quorin {

// Tells the owners of what the settings store holds (the learning activity, the download list, the
// preferences, the interface's categories, a sign-out's mark) that the store, which could not be
// read when they read it or wrote it, reads again; a moment with no file at all there is not that.
// Meanwhile what they read is unknown, never empty: an owner writes none of it, keeps what the
// student changes, and waits here; once the store reads, each waiting owner is called back, once,
// to read again, lay what changed meanwhile over what it finds, and write only then. The store is
// looked at every interval while an owner waits, so what it holds comes back to the screens
// without a change, and at once when an owner is about to write (lookNow), so that no write goes
// ahead of the owners' reading again; a file that never comes back gets what waits as the client
// quits (lastLook). GUI thread only.
class StoreReturnWatch : public QObject
{
    Q_OBJECT

public:
    struct Configuration
    {
        // Whether the store reads now; the preferences store's own answer when empty.
        std::function<bool()> storeReads;
        int intervalMs = 2000;
    };

    explicit StoreReturnWatch(Configuration configuration, QObject *parent = nullptr);
    [[nodiscard]] static StoreReturnWatch *instance();

    // Calls readable once, at the first look that finds the store readable. The owner is the
    // context: nothing is called once it is gone. A second wait of the same owner replaces its
    // first.
    void awaitReadable(QObject *owner, std::function<void()> readable);
    [[nodiscard]] bool awaits(const QObject *owner) const;
    // Looks at the store now: true when it reads, once every owner that waited was called back.
    [[nodiscard]] bool lookNow();
    // The client quits: a file gone from the store's place will not come back in this run, so the
    // owners that wait for it write into a new file now (PreferencesStore::giveUpGoneFile); what
    // waits for a file that stands there but cannot be read stays unwritten. True when the store
    // reads.
    bool lastLook();
    // An owner could not save a change the student made: said once (notSaved) until the store
    // reads again after an owner waited for it.
    void changeNotSaved();

Q_SIGNALS:
    void notSaved();

private Q_SLOTS:
    void lookWhileAwaited();

private:
    struct Waiting
    {
        QPointer<QObject> owner;
        std::function<void()> readable;
    };

    void callBackWaiting();

    std::function<bool()> m_storeReads;
    QTimer *m_lookTimer = nullptr;
    QList<Waiting> m_waiting;
    bool m_notSavedSaid = false;
};

} // namespace quorin
