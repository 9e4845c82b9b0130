#include "app/StoreReturnWatch.h"

#include <QHash>
#include <QTest>
#include <QTimer>
#include <memory>

using quorin::StoreReturnWatch;

// Who the watch calls back, and when: owners that wait for an unreadable settings store to read
// again, the look every interval and the look before a write; owners whose change a store that
// reads refused (a full disk), called back by the next write that lands or the quit and by no
// look; and the word that a change could not be saved. Each row is a script of steps and the
// events they make, in order:
//   "readable", "unreadable"   the store's answer to the next looks
//   "await a"                  owner a waits for the store to read; its call back adds "a read"
//   "await a write"            owner a's write failed, and it waits to write; adds "a writes"
//   "... again"                the same, and its call back waits once more
//   "look"                     a look before a write; adds "look true" or "look false"
//   "tick"                     the interval's look, when the timer runs
//   "written"                  a write of any key landed, and the watch heard of it
//   "... landing"              the owner's call back also lands a write of another key
//   "quit"                     the client quits; adds "quit true" or "quit false"
//   "end a"                    owner a goes
//   "not saved"                an owner could not save a change; the word adds "notSaved"
class tst_StoreReturnWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void callsBackEachWaitingOwnerOnce_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("looking");

        QTest::newRow("read at the interval's look")
            << QStringList{"await a", "readable", "tick"} << QStringList{"a read"} << false;
        QTest::newRow("unreadable looks keep it waiting")
            << QStringList{"unreadable", "await a", "tick", "tick"} << QStringList{} << true;
        QTest::newRow("read at last") << QStringList{"unreadable", "await a", "tick", "readable", "tick"}
                                      << QStringList{"a read"} << false;
        QTest::newRow("a look before a write calls every waiting owner first")
            << QStringList{"await a", "await b", "readable", "look"}
            << QStringList{"a read", "b read", "look true"} << false;
        QTest::newRow("a look that finds it unreadable calls no one")
            << QStringList{"unreadable", "await a", "look"} << QStringList{"look false"} << true;
        QTest::newRow("an owner gone is never called")
            << QStringList{"await a", "await b", "end a", "readable", "tick"} << QStringList{"b read"}
            << false;
        QTest::newRow("the only owner gone: the looks stop")
            << QStringList{"unreadable", "await a", "end a", "tick"} << QStringList{} << false;
        QTest::newRow("a second wait replaces the first")
            << QStringList{"await a", "await a", "readable", "look"} << QStringList{"a read", "look true"}
            << false;
        QTest::newRow("called back once") << QStringList{"await a", "readable", "look", "look", "tick"}
                                          << QStringList{"a read", "look true", "look true"} << false;
        QTest::newRow("an owner that waits again in its call back is called at the next return")
            << QStringList{"await a again", "readable", "look", "look"}
            << QStringList{"a read", "look true", "a read", "look true"} << false;
        QTest::newRow("nobody waits: no looks")
            << QStringList{"readable", "look", "tick"} << QStringList{"look true"} << false;
        QTest::newRow("not saved is said once while the store stays away")
            << QStringList{"unreadable", "await a", "not saved", "tick", "not saved"}
            << QStringList{"notSaved"} << true;
        QTest::newRow("and again once it came back")
            << QStringList{"unreadable", "await a", "not saved", "readable", "tick", "not saved"}
            << QStringList{"notSaved", "a read", "notSaved"} << false;
        QTest::newRow("a return nobody waited for says nothing anew")
            << QStringList{"not saved", "readable", "look", "not saved"}
            << QStringList{"notSaved", "look true"} << false;

        QTest::newRow("a refused change waits for a write that lands, and no look calls it")
            << QStringList{"await a write", "tick", "look", "written"} << QStringList{"look true", "a writes"}
            << false;
        QTest::newRow("or for the quit") << QStringList{"await a write", "look", "quit"}
                                         << QStringList{"look true", "a writes", "quit true"} << false;
        QTest::newRow("a write that lands calls back every owner that waits")
            << QStringList{"unreadable", "await a", "readable", "await b write", "written"}
            << QStringList{"a read", "b writes"} << false;
        QTest::newRow("a look that calls back the readers leaves the refused change waiting")
            << QStringList{"unreadable", "await a", "readable", "await b write", "look", "written"}
            << QStringList{"a read", "look true", "b writes"} << false;
        QTest::newRow("refused again, it waits for the next write")
            << QStringList{"await a write again", "written", "look", "written", "written"}
            << QStringList{"a writes", "look true", "a writes"} << false;
        QTest::newRow("a store that cannot be read is waited for as a reader waits")
            << QStringList{"unreadable", "await a write", "tick", "readable", "tick"}
            << QStringList{"a writes"} << false;
        QTest::newRow("a store that cannot be read as the client quits calls no one")
            << QStringList{"unreadable", "await a write", "quit"} << QStringList{"quit false"} << true;
        QTest::newRow("a write heard once the store went again calls no one")
            << QStringList{"unreadable", "await a", "written", "readable", "tick"} << QStringList{"a read"}
            << false;
        QTest::newRow("a write a call back lands is no new chance for those called back")
            << QStringList{"await a write again landing", "await b write again", "written"}
            << QStringList{"a writes", "b writes"} << false;
        QTest::newRow("an owner gone is not called by a write")
            << QStringList{"await a write", "end a", "written"} << QStringList{} << false;
        QTest::newRow("not saved is said again once a write landed for a waiting owner")
            << QStringList{"await a write", "not saved", "not saved", "written", "not saved"}
            << QStringList{"notSaved", "a writes", "notSaved"} << false;
    }

    void callsBackEachWaitingOwnerOnce()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, events);
        QFETCH(bool, looking);

        bool reads = true;
        StoreReturnWatch watch({[&reads] { return reads; }, 60000});
        auto *timer = watch.findChild<QTimer *>(QStringLiteral("lookTimer"));
        QVERIFY(timer);
        QStringList seen;
        connect(&watch, &StoreReturnWatch::notSaved, this,
                [&seen] { seen.append(QStringLiteral("notSaved")); });
        QHash<QString, std::shared_ptr<QObject>> owners;
        const auto ownerNamed = [&owners](const QString &name) {
            if (!owners.contains(name))
                owners.insert(name, std::make_shared<QObject>());
            return owners.value(name).get();
        };
        std::function<void(const QString &, bool, bool, bool)> await = [&](const QString &name, bool toWrite,
                                                                           bool again, bool landing) {
            auto callBack = [&, name, toWrite, again, landing] {
                seen.append(name + (toWrite ? QStringLiteral(" writes") : QStringLiteral(" read")));
                if (landing)
                    watch.writeLanded();
                if (again)
                    await(name, toWrite, false, landing);
            };
            if (toWrite)
                watch.awaitWritable(ownerNamed(name), callBack);
            else
                watch.awaitReadable(ownerNamed(name), callBack);
        };

        for (const QString &step : std::as_const(steps)) {
            const QStringList words = step.split(u' ');
            if (step == QLatin1String("readable") || step == QLatin1String("unreadable")) {
                reads = step == QLatin1String("readable");
            } else if (words.first() == QLatin1String("await")) {
                await(words.at(1), words.contains(QLatin1String("write")),
                      words.contains(QLatin1String("again")), words.contains(QLatin1String("landing")));
                QVERIFY(watch.awaits(ownerNamed(words.at(1))));
            } else if (step == QLatin1String("look")) {
                seen.append(watch.lookNow() ? QStringLiteral("look true") : QStringLiteral("look false"));
            } else if (step == QLatin1String("tick")) {
                if (timer->isActive())
                    QMetaObject::invokeMethod(timer, "timeout");
            } else if (step == QLatin1String("written")) {
                watch.writeLanded();
                // Twice: what the call backs of the first turn post is heard at the second.
                QCoreApplication::sendPostedEvents(&watch, QEvent::MetaCall);
                QCoreApplication::sendPostedEvents(&watch, QEvent::MetaCall);
            } else if (step == QLatin1String("quit")) {
                seen.append(watch.lastLook() ? QStringLiteral("quit true") : QStringLiteral("quit false"));
            } else if (words.first() == QLatin1String("end")) {
                owners.remove(words.at(1));
            } else if (step == QLatin1String("not saved")) {
                watch.changeNotSaved();
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
        QCOMPARE(seen, events);
        QCOMPARE(timer->isActive(), looking);
    }
};

QTEST_GUILESS_MAIN(tst_StoreReturnWatch)
#include "tst_StoreReturnWatch.moc"
