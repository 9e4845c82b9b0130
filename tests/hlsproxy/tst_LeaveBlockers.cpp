/*
 * Checks the bookkeeping that tells how many requests still stand in the way when a session
 * leaves. Held requests and playlist fetches are counted per session, and starting the leave
 * returns their sum and stops new ones from being counted. Most cases are short scripts: a table
 * row lists step words, run() plays them on a fresh object, and the test compares what the steps
 * returned and then the state left behind. The remaining tests call the object directly for what
 * the scripts do not cover: the stored hold setting, the limit on empty answers and the separation
 * of sessions.
 */
#include "hlsproxy/LeaveBlockers.h"

#include <QTest>

using quorin::LeaveBlockers;

// Steps on one session, each with what it returns where it returns something: "hold" and
// "no hold" (what playback control asks), "admit" (a held request; 1 when counted), "release",
// "fetch" (a playlist asked of the origin; 1 when counted), "fetched", "leave" (the count it
// returns), "answer" (a segment answered empty as the session leaves; 1 when counted) and
// "forget".
class tst_LeaveBlockers : public QObject
{
    Q_OBJECT

private:
    // The steps do not name a session, so every scripted step acts on this one.
    static const inline QString Session = QStringLiteral("s-1");

    // Runs the steps and returns what the counting ones returned, in turn.
    static QList<int> run(LeaveBlockers &holds, const QStringList &steps)
    {
        // Steps that return nothing add nothing, so the list is usually shorter than the script:
        // hold, admit, leave, admit gives {1, 1, 0}, with no entry for the hold.
        QList<int> returned;
        // Step words are matched exactly, and an unknown one aborts the program, so a misspelt
        // step cannot slip through as one that did nothing.
        for (const QString &step : steps) {
            if (step == QLatin1String("hold"))
                holds.setHold(Session, true);
            else if (step == QLatin1String("no hold"))
                holds.setHold(Session, false);
            else if (step == QLatin1String("admit"))
                returned.append(holds.admitHold(Session) ? 1 : 0);
            else if (step == QLatin1String("release"))
                holds.releaseHold(Session);
            else if (step == QLatin1String("fetch"))
                returned.append(holds.admitPlaylistFetch(Session) ? 1 : 0);
            else if (step == QLatin1String("fetched"))
                holds.releasePlaylistFetch(Session);
            else if (step == QLatin1String("leave"))
                returned.append(holds.beginLeave(Session));
            else if (step == QLatin1String("answer"))
                returned.append(holds.admitLeaveAnswer(Session) ? 1 : 0);
            else if (step == QLatin1String("forget"))
                holds.forget(Session);
            else
                qFatal("unknown step");
        }
        return returned;
    }

private Q_SLOTS:
    void holdsAreCountedUntilTheSessionLeaves_data()
    {
        // heldAfter counts held requests alone, while blockingAfter adds the playlist fetches.
        // holdsAfter tells whether a new request would still be held, so it turns false with the
        // leave even when the last setting was to hold.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<int>>("returned");
        QTest::addColumn<int>("heldAfter");
        QTest::addColumn<int>("blockingAfter");
        QTest::addColumn<bool>("holdsAfter");
        QTest::addColumn<bool>("leavingAfter");
        QTest::newRow("nothing asked: nothing held")
            << QStringList{"admit"} << QList<int>{0} << 0 << 0 << false << false;
        QTest::newRow("each hold counts")
            << QStringList{"hold", "admit", "admit"} << QList<int>{1, 1} << 2 << 2 << true << false;
        // The second release finds the count at 0 and leaves it there. A count of -1 would swallow
        // the next hold.
        QTest::newRow("a release ends one hold, never below none")
            << QStringList{"hold", "admit", "release", "release"} << QList<int>{1} << 0 << 0 << true << false;
        // Ending the hold affects new requests only. The one already admitted stays counted until
        // it is released.
        QTest::newRow("no hold: nothing new, the count kept")
            << QStringList{"hold", "admit", "no hold", "admit"} << QList<int>{1, 0} << 1 << 1 << false
            << false;
        QTest::newRow("leaving: the count, then nothing new")
            << QStringList{"hold", "admit", "leave", "admit"} << QList<int>{1, 1, 0} << 1 << 1 << false
            << true;
        QTest::newRow("leaving with nothing held")
            << QStringList{"hold", "leave", "admit"} << QList<int>{0, 0} << 0 << 0 << false << true;
        QTest::newRow("a hold asked after the leave is ignored")
            << QStringList{"hold", "leave", "hold", "admit"} << QList<int>{0, 0} << 0 << 0 << false << true;
        // The leave returns 2, and the release after it brings the count to 1: requests admitted
        // earlier can still finish while the session leaves.
        QTest::newRow("releases after the leave bring the count down")
            << QStringList{"hold", "admit", "admit", "leave", "release"} << QList<int>{1, 1, 2} << 1 << 1
            << false << true;
        // Leaving twice is allowed, and the second call gives the count as it stands: 1 at first,
        // 0 after the release.
        QTest::newRow("a leave read twice") << QStringList{"hold", "admit", "leave", "release", "leave"}
                                            << QList<int>{1, 1, 0} << 0 << 0 << false << true;
        // Two fetches less one finished leave 1 blocking. Held stays 0, because the two kinds are
        // counted separately.
        QTest::newRow("playlist fetches count without a hold")
            << QStringList{"fetch", "fetch", "fetched", "leave"} << QList<int>{1, 1, 1} << 0 << 1 << false
            << true;
        // One held request and one fetch make the leave return 2, although the hold was switched
        // off in between.
        QTest::newRow("held requests and playlist fetches together")
            << QStringList{"hold", "admit", "fetch", "no hold", "leave"} << QList<int>{1, 1, 2} << 1 << 2
            << false << true;
        // The refused fetch was not counted, so the "fetched" that follows has nothing to take
        // away and the second leave still returns 0.
        QTest::newRow("leaving: no playlist fetch either")
            << QStringList{"leave", "fetch", "fetched", "leave"} << QList<int>{0, 0, 0} << 0 << 0 << false
            << true;
        // If the second "fetched" went to -1, the next fetch would bring the count only to 0 and
        // the leave would return 0 instead of 1.
        QTest::newRow("a fetch ends once, never below none")
            << QStringList{"fetch", "fetched", "fetched", "fetch", "leave"} << QList<int>{1, 1, 1} << 0 << 1
            << false << true;
        QTest::newRow("not leaving: no empty answer")
            << QStringList{"hold", "answer"} << QList<int>{0} << 0 << 0 << true << false;
        // Empty answers do not touch the counts: after two of them the held request is still the
        // one that blocks.
        QTest::newRow("leaving: segments answered empty, nothing held")
            << QStringList{"hold", "admit", "leave", "answer", "answer"} << QList<int>{1, 1, 1, 1} << 1 << 1
            << false << true;
        QTest::newRow("forgotten: no empty answer")
            << QStringList{"leave", "forget", "answer"} << QList<int>{0, 0} << 0 << 0 << false << false;
        // Forgetting drops the held request, the fetch and the leave together. The new hold then
        // counts from 0 to 1, not from 2 to 3.
        QTest::newRow("forgotten, then held afresh")
            << QStringList{"hold", "admit", "fetch", "leave", "forget", "hold", "admit"}
            << QList<int>{1, 1, 2, 1} << 1 << 1 << true << false;
    }

    void holdsAreCountedUntilTheSessionLeaves()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<int>, returned);
        QFETCH(int, heldAfter);
        QFETCH(int, blockingAfter);
        QFETCH(bool, holdsAfter);
        QFETCH(bool, leavingAfter);
        LeaveBlockers holds;
        // Has to come first: run() changes the object that the checks below read.
        QCOMPARE(run(holds, steps), returned);
        QCOMPARE(holds.held(Session), heldAfter);
        QCOMPARE(holds.blocking(Session), blockingAfter);
        QCOMPARE(holds.holds(Session), holdsAfter);
        QCOMPARE(holds.isLeaving(Session), leavingAfter);
    }

    // What was asked is read back as it was asked, and only once something was asked; a leave
    // keeps the last setting for the record.
    void theSettingIsEmptyUntilAsked()
    {
        // The setting has three states: never asked, hold and no hold. An empty value must not be
        // confused with an explicit false.
        LeaveBlockers holds;
        QCOMPARE(holds.holdSetting(Session), std::nullopt);
        (void)holds.beginLeave(Session);
        QCOMPARE(holds.holdSetting(Session), std::nullopt);
        // The forget is needed before going on, since a session that is leaving ignores new
        // settings.
        holds.forget(Session);
        holds.setHold(Session, false);
        QCOMPARE(holds.holdSetting(Session), std::optional<bool>(false));
        holds.setHold(Session, true);
        (void)holds.beginLeave(Session);
        // Ignored because the session is leaving, so the last setting before the leave, true, is
        // still read back.
        holds.setHold(Session, false);
        QCOMPARE(holds.holdSetting(Session), std::optional<bool>(true));
    }

    // A leaving session answers so many segments empty and no more: a player that keeps asking
    // beyond its lecture's end is not fed empty answers for ever. A session that leaves again
    // after it was forgotten counts afresh.
    void emptyAnswersEndAtTheLimit()
    {
        LeaveBlockers holds;
        (void)holds.beginLeave(Session);
        // Counts from 1 up to and including the limit, so the call after the loop is the first one
        // beyond it. A failure message gives the number of the answer refused.
        for (int answer = 1; answer <= LeaveBlockers::MaximumLeaveAnswers; ++answer)
            QVERIFY2(holds.admitLeaveAnswer(Session), QByteArray::number(answer).constData());
        QVERIFY(!holds.admitLeaveAnswer(Session));
        holds.forget(Session);
        (void)holds.beginLeave(Session);
        QVERIFY(holds.admitLeaveAnswer(Session));
    }

    // One session's leave and counts leave another's alone.
    void sessionsAreCountedApart()
    {
        LeaveBlockers holds;
        const QString other = QStringLiteral("s-2");
        holds.setHold(Session, true);
        holds.setHold(other, true);
        QVERIFY(holds.admitHold(Session));
        QVERIFY(holds.admitHold(other));
        QVERIFY(holds.admitHold(other));
        // Returns 1, not 3: the other session's two held requests are left out.
        QCOMPARE(holds.beginLeave(Session), 1);
        QVERIFY(!holds.admitHold(Session));
        // The other session is not leaving, so it still admits a third request, which the release
        // on the first session must not take away again.
        QVERIFY(holds.admitHold(other));
        holds.releaseHold(Session);
        QCOMPARE(holds.held(Session), 0);
        QCOMPARE(holds.held(other), 3);
        holds.forget(other);
        QCOMPARE(holds.held(other), 0);
        // Forgetting the other session must not bring this one back from its leave.
        QVERIFY(holds.isLeaving(Session));
    }
};

// No application object is created: the class is called directly and needs no event loop.
QTEST_APPLESS_MAIN(tst_LeaveBlockers)
#include "tst_LeaveBlockers.moc"
