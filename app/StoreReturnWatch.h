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
// quits (lastLook). An owner whose change a store that reads did not take (a full disk) waits
// for the next write of any key that lands, or for the client to quit, and writes it then: the
// store keeps no change of a failed write, so nothing else would. GUI thread only.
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
    ~StoreReturnWatch() override;
    [[nodiscard]] static StoreReturnWatch *instance();

    // Calls readable once, at the first look that finds the store readable. The owner is the
    // context: nothing is called once it is gone. A second wait of the same owner replaces its
    // first.
    void awaitReadable(QObject *owner, std::function<void()> readable);
    // An owner's change did not land (PreferencesStore::writeValues), and waits: writable is called
    // once the store may take it. A store that cannot be read now is waited for as awaitReadable
    // waits; one that reads waits for the next checked write of any key that lands (storeWritten)
    // or for the client to quit, and no look at it calls back. Replaces the owner's earlier wait.
    void awaitWritable(QObject *owner, std::function<void()> writable);
    [[nodiscard]] bool awaits(const QObject *owner) const;
    // Looks at the store now: true when it reads, once every owner that waited was called back.
    [[nodiscard]] bool lookNow();
    // The client quits: a file gone from the store's place will not come back in this run, so the
    // owners that wait for it write into a new file now (PreferencesStore::giveUpGoneFile); what
    // waits for a file that stands there but cannot be read stays unwritten. True when the store
    // reads.
    bool lastLook();
    // A checked write of any key landed, on any thread: storeWritten follows at the next turn of
    // the watch's event loop, but for a write an owner's call back made (that was the owners'
    // chance: told again, they would retry at every turn a change that does not fit beside it).
    // The process's watch hears of each write through PreferencesStore::setWrittenListener.
    void writeLanded();
    // Every owner that waits is called back, while the store reads.
    void storeWritten();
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
        // Called back only once a write landed, or as the client quits: the store read when the
        // owner's write failed.
        bool untilWritten = false;
    };

    enum class Moment { StoreReads, WriteLanded };

    void await(QObject *owner, std::function<void()> callBack, bool untilWritten);
    void callBackWaiting(Moment moment);
    [[nodiscard]] bool awaitsALook() const;

    std::function<bool()> m_storeReads;
    // Set while owners are called back, on the watch's thread.
    bool m_callingBack = false;
    QTimer *m_lookTimer = nullptr;
    QList<Waiting> m_waiting;
    bool m_notSavedSaid = false;
};

} // namespace quorin
