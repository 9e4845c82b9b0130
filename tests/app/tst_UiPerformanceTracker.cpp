/*
 * Drives UiPerformanceTracker through actions, input, frames and stalls, then checks the records
 * it leaves in the real diagnostic log. The tracker reads its time from m_now, so a test sets that
 * first and then makes the call that should see it. The log file grows from test to test; init()
 * notes how many records it already holds, and records() looks at later ones only. Short actions
 * are merely counted unless detailed logging is on, so a test that expects a record for one either
 * turns that on or makes the action slow.
 */
#include "app/DiagnosticLogger.h"
#include "app/UiPerformanceTracker.h"
#include "testsupport/LogLineParser.h"

#include <QDateTime>
#include <QMetaEnum>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <memory>

using quorin::test::LogLineParser;

namespace {

// A press of the mouse, a key or a finger on the attached window should start the user's wait. The
// other values are inputs that should not, plus the case of no input.
enum class Input { None, MousePress, KeyPress, TouchBegin, MouseMove, KeyRelease, PressOnAnotherWindow };

// Returns while the window may still be on its way to becoming active. Callers wait with
// qWaitForWindowActive before they use it with the tracker.
std::unique_ptr<QQuickWindow> shownWindow()
{
    auto window = std::make_unique<QQuickWindow>();
    window->resize(320, 240);
    window->show();
    window->requestActivate();
    return window;
}

} // namespace

// The tracker over a real window shown offscreen, with time set by hand: every moment below is
// a reading of the test's clock, and frames are the window's own frameSwapped, emitted by the test.
class tst_UiPerformanceTracker : public QObject
{
    Q_OBJECT

private:
    // The tracker's clock function reads this member on each call, so an assignment here takes
    // effect at once.
    qint64 m_now = 0;
    std::unique_ptr<QQuickWindow> m_window;
    // Declared after the window and therefore destroyed before it, the same order that cleanup()
    // uses.
    std::unique_ptr<UiPerformanceTracker> m_tracker;
    // Index of the first log record that can belong to the current test.
    qsizetype m_logStart = 0;

    // The clock has to move before the signal is emitted, because the tracker stamps the frame
    // while handling it. Without a window argument the frame comes from m_window.
    void frameAt(qint64 moment, QQuickWindow *window = nullptr)
    {
        m_now = moment;
        Q_EMIT(window ? window : m_window.get())->frameSwapped();
    }

    [[nodiscard]] qint64 budget() const
    {
        return UiPerformanceTracker::frameBudgetMs(m_window->screen()->refreshRate());
    }

    // Detailed logging is set as a deadline, so "on" is an hour ahead, well beyond a test's run,
    // and "off" is an invalid date. The setting is static and outlives the test that changed it.
    static void setDetailed(bool on)
    {
        DiagnosticLogger::setDetailedUntil(on ? QDateTime::currentDateTimeUtc().addSecs(3600) : QDateTime());
    }

    // The tracker's records written since the test began.
    QList<LogLineParser::Record> records(const QString &event = QString())
    {
        // Pending records have to reach the file before it is parsed. A timeout gives an empty
        // list, which onlyRecord() turns into a default record.
        if (!DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)))
            return {};
        const QList<LogLineParser::Record> all = LogLineParser::parseFile(DiagnosticLogger::logFilePath());
        QList<LogLineParser::Record> found;
        // Starting at m_logStart skips the records of earlier tests, and the category test skips
        // what other parts of the program log to the same file.
        for (qsizetype index = m_logStart; index < all.size(); ++index) {
            const LogLineParser::Record &record = all.at(index);
            if (record.value(QStringLiteral("category")) == QLatin1String("ui_performance") &&
                (event.isEmpty() || record.event() == event))
                found.append(record);
        }
        return found;
    }

    // The only record of the test, which must be an action_complete.
    [[nodiscard]] LogLineParser::Record onlyRecord()
    {
        const QList<LogLineParser::Record> written = records();
        // Zero, several or a different kind of record all give a default Record, so the caller's
        // comparisons fail instead of reading the wrong entry.
        if (written.size() != 1 || written.first().event() != QLatin1String("action_complete"))
            return {};
        return written.first();
    }

    // A normal action of the given length, begun at the current time.
    void normalAction(qint64 durationMs)
    {
        // Actions started this way run back to back, since each one begins where the clock was
        // left by the previous one.
        const QString token = m_tracker->beginAction(UiPerformanceTracker::HomeCardActivate);
        QVERIFY(!token.isEmpty());
        m_now += durationMs;
        m_tracker->complete(token);
    }

    void applyInput(Input input, QQuickWindow *other)
    {
        const QPoint inside(20, 20);
        switch (input) {
        case Input::None:
            break;
        case Input::MousePress:
            QTest::mousePress(m_window.get(), Qt::LeftButton, {}, inside);
            break;
        case Input::KeyPress:
            QTest::keyPress(m_window.get(), Qt::Key_A);
            break;
        case Input::TouchBegin: {
            // Static, so the touch device is created once and reused if this case runs again.
            static QPointingDevice *const touchscreen = QTest::createTouchDevice();
            // The touch event is sent when the temporary sequence object is destroyed at the end
            // of this statement.
            QTest::touchEvent(m_window.get(), touchscreen).press(0, inside, m_window.get());
            break;
        }
        case Input::MouseMove:
            QTest::mouseMove(m_window.get(), inside);
            break;
        case Input::KeyRelease:
            QTest::keyRelease(m_window.get(), Qt::Key_A);
            break;
        case Input::PressOnAnotherWindow:
            QTest::mousePress(other, Qt::LeftButton, {}, inside);
            break;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt's standard application directories are built from these two names, so they are set
        // before the logger starts.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        DiagnosticLogger::initialize();
    }

    // Runs before each test and each data row. The window must be active before a test begins an
    // action, because the tracker gives no token for an inactive one.
    void init()
    {
        m_now = 0;
        setDetailed(false);
        m_window = shownWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        // The lambda captures this and not the value, so later changes to m_now reach the tracker.
        m_tracker = UiPerformanceTracker::createWithClock([this] { return m_now; });
        m_tracker->attachWindow(m_window.get());
        // Records of the previous test that are still waiting to be written must be in the file
        // before it is counted. Otherwise they would land after m_logStart and be taken for this
        // test's own.
        QVERIFY(DiagnosticLogger::waitUntilWritten(std::chrono::seconds(10)));
        m_logStart = LogLineParser::parseFile(DiagnosticLogger::logFilePath()).size();
    }

    void cleanup()
    {
        // The tracker goes while its window still exists. The opposite order has a test of its own
        // at the end.
        m_tracker.reset();
        m_window.reset();
    }

    // The values agree with a frame interval rounded to whole milliseconds, multiplied by 1.5 and
    // cut to an integer. 60 Hz gives 17 and then 25; 30 Hz gives 33 and then 49, where an
    // unrounded 33.33 would give 50. Below 30 Hz the rate is raised to 30, so 20 Hz does not get
    // 75.
    void frameBudget_data()
    {
        QTest::addColumn<qreal>("refreshRate");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("60 Hz") << qreal(60) << qint64(25);
        QTest::newRow("120 Hz") << qreal(120) << qint64(12);
        QTest::newRow("144 Hz") << qreal(144) << qint64(10);
        QTest::newRow("30 Hz") << qreal(30) << qint64(49);
        QTest::newRow("20 Hz counts as 30") << qreal(20) << qint64(49);
    }

    void frameBudget()
    {
        QFETCH(qreal, refreshRate);
        QFETCH(qint64, budget);
        QCOMPARE(UiPerformanceTracker::frameBudgetMs(refreshRate), budget);
    }

    void logNames_data()
    {
        // Held as int so that rows can carry values that no enumerator has.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        const QMetaEnum kinds = QMetaEnum::fromType<UiPerformanceTracker::ActionKind>();
        // Ties the table to the enum's size: the row "outside the enum" uses 13 as the first value
        // past the end, so adding a kind fails here until that row is changed.
        QCOMPARE(kinds.keyCount(), 13);
        QTest::newRow("HomeReady") << int(UiPerformanceTracker::HomeReady) << QStringLiteral("homeready");
        QTest::newRow("CourseSectionToggle")
            << int(UiPerformanceTracker::CourseSectionToggle) << QStringLiteral("coursesectiontoggle");
        QTest::newRow("VaultCardActivate")
            << int(UiPerformanceTracker::VaultCardActivate) << QStringLiteral("vaultcardactivate");
        QTest::newRow("outside the enum") << 13 << QString();
        QTest::newRow("negative") << -1 << QString();
    }

    void logNames()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QCOMPARE(UiPerformanceTracker::logName(UiPerformanceTracker::ActionKind(kind)), name);
    }

    // An action is severe from 500 ms and slow from 250 ms, judged by its duration or by an event
    // loop stall; two late frames also make it slow. Rows expecting normal turn detailed logging
    // on, since such an action would otherwise leave no record of its own.
    void classification_data()
    {
        QTest::addColumn<bool>("detailed");
        QTest::addColumn<qint64>("clickBefore");      // ms before beginAction; -1: no click
        QTest::addColumn<QList<qint64>>("frameGaps"); // frames after beginAction, as gaps
        QTest::addColumn<qint64>("stall");            // noted right after beginAction; 0: none
        QTest::addColumn<qint64>("completeAfter");    // ms after beginAction
        QTest::addColumn<QString>("classification");  // empty: nothing is written
        QTest::addColumn<QString>("level");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("lateFrames");
        QTest::addColumn<qint64>("maxFrameGap");

        const QList<qint64> none;
        const QString severe = QStringLiteral("severe");
        const QString slow = QStringLiteral("slow");
        const QString normal = QStringLiteral("normal");
        const QString warning = QStringLiteral("warning");
        const QString info = QStringLiteral("info");
        // The click is at 4600, the begin at 5000 and the completion at 5100. Counted from the
        // click that is 500 ms, which is severe; from the begin it would be 100.
        QTest::newRow("click, begin 400 ms later, complete 100 ms after that")
            << false << qint64(400) << none << qint64(0) << qint64(100) << severe << warning << qint64(500)
            << 0 << qint64(0);
        QTest::newRow("click more than a second before counts from the begin")
            << true << qint64(1001) << none << qint64(0) << qint64(100) << normal << info << qint64(100) << 0
            << qint64(0);
        // The limit of one second is inclusive: 1000 ms of waiting plus 100 ms of action give
        // 1100. One millisecond more, as in the row above, and the click is ignored.
        QTest::newRow("click exactly a second before still counts")
            << false << qint64(1000) << none << qint64(0) << qint64(100) << severe << warning << qint64(1100)
            << 0 << qint64(0);
        // Just below both limits, 249 ms and a single late frame, so the action is normal and
        // nothing is written with detailed logging off.
        QTest::newRow("249 ms, one late frame")
            << false << qint64(-1) << QList<qint64>{26} << qint64(0) << qint64(249) << QString() << QString()
            << qint64(0) << 0 << qint64(0);
        QTest::newRow("249 ms, two late frames")
            << false << qint64(-1) << QList<qint64>{26, 26} << qint64(0) << qint64(249) << slow << info
            << qint64(249) << 2 << qint64(26);
        QTest::newRow("250 ms is slow") << false << qint64(-1) << none << qint64(0) << qint64(250) << slow
                                        << info << qint64(250) << 0 << qint64(0);
        QTest::newRow("500 ms is severe") << false << qint64(-1) << none << qint64(0) << qint64(500) << severe
                                          << warning << qint64(500) << 0 << qint64(0);
        // The stall alone decides the class here. The reported duration remains 50 ms, because the
        // stall is a separate value and is not added to it.
        QTest::newRow("600 ms stall in a 50 ms action")
            << false << qint64(-1) << none << qint64(600) << qint64(50) << severe << warning << qint64(50)
            << 0 << qint64(0);
        QTest::newRow("300 ms stall in a 50 ms action")
            << false << qint64(-1) << none << qint64(300) << qint64(50) << slow << info << qint64(50) << 0
            << qint64(0);
        QTest::newRow("a 25 ms gap is on time at the budget")
            << true << qint64(-1) << QList<qint64>{25, 25} << qint64(0) << qint64(60) << normal << info
            << qint64(60) << 0 << qint64(25);
        // Gaps of 26 and 10 ms against a budget of 25 give one late frame and a largest gap of 26.
        // One late frame is not enough for slow.
        QTest::newRow("a 26 ms gap is late") << true << qint64(-1) << QList<qint64>{26, 10} << qint64(0)
                                             << qint64(60) << normal << info << qint64(60) << 1 << qint64(26);
    }

    void classification()
    {
        QFETCH(bool, detailed);
        QFETCH(qint64, clickBefore);
        QFETCH(QList<qint64>, frameGaps);
        QFETCH(qint64, stall);
        QFETCH(qint64, completeAfter);
        QFETCH(QString, classification);
        QFETCH(QString, level);
        QFETCH(qint64, duration);
        QFETCH(int, lateFrames);
        QFETCH(qint64, maxFrameGap);
        // The 25 and 26 ms gaps in the table sit on either side of this budget, so their expected
        // results hold for this refresh rate only.
        QCOMPARE(budget(), qint64(25)); // the offscreen screen runs at 60 Hz

        setDetailed(detailed);
        const qint64 begin = 5000;
        if (clickBefore >= 0) {
            m_now = begin - clickBefore;
            QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(20, 20));
        }
        // Gives the tracker a frame at the very moment of the begin, so the first listed gap is
        // measured from there.
        frameAt(begin);
        const QString token = m_tracker->beginAction(UiPerformanceTracker::CourseSearch);
        QCOMPARE(token.size(), 36);
        if (stall > 0)
            m_tracker->noteEventLoopStall(stall);
        // frameAt() moves the clock, so each gap is counted from the previous frame: 26 and 26 put
        // frames at 5026 and 5052.
        for (const qint64 gap : std::as_const(frameGaps))
            frameAt(m_now + gap);
        // Set from the begin and not from the last frame, so the gaps do not lengthen the action.
        m_now = begin + completeAfter;
        m_tracker->complete(token);

        if (classification.isEmpty()) {
            QCOMPARE(records().size(), 0);
            return;
        }
        const LogLineParser::Record record = onlyRecord();
        QVERIFY(record.valid);
        QCOMPARE(record.value(QStringLiteral("classification")), classification);
        QCOMPARE(record.value(QStringLiteral("level")), level);
        QCOMPARE(record.value(QStringLiteral("action")), QStringLiteral("coursesearch"));
        QCOMPARE(record.value(QStringLiteral("duration_ms")).toLongLong(), duration);
        QCOMPARE(record.value(QStringLiteral("late_frames")).toInt(), lateFrames);
        QCOMPARE(record.value(QStringLiteral("max_frame_gap_ms")).toLongLong(), maxFrameGap);
        QCOMPARE(record.value(QStringLiteral("event_loop_stall_ms")).toLongLong(), stall);
        QCOMPARE(record.value(QStringLiteral("outcome")), QStringLiteral("success"));
    }

    void unsetMarksAreWrittenAsMinusOne()
    {
        m_now = 1000;
        const QString token = m_tracker->beginAction(UiPerformanceTracker::HomeReady);
        // 300 ms makes the action slow, which gets it written without detailed logging. No frame
        // and no mark came before, so both fields keep their unset value.
        m_now = 1300;
        m_tracker->complete(token, QStringLiteral("timeout"));
        const LogLineParser::Record record = onlyRecord();
        QCOMPARE(record.value(QStringLiteral("action")), QStringLiteral("homeready"));
        QCOMPARE(record.value(QStringLiteral("first_frame_ms")), QStringLiteral("-1"));
        QCOMPARE(record.value(QStringLiteral("content_ready_ms")), QStringLiteral("-1"));
        QCOMPARE(record.value(QStringLiteral("outcome")), QStringLiteral("timeout"));
    }

    void marksKeepTheFirstFrameAndTheLastReady()
    {
        frameAt(1000);
        const QString token = m_tracker->beginAction(UiPerformanceTracker::CourseReady);
        // This real frame sets the first-frame time to 10 ms. The explicit mark at 1020 comes
        // later and does not replace it, whereas the second ready mark at 1040 does replace the
        // one at 1030.
        frameAt(1010);
        m_now = 1020;
        m_tracker->markFirstFrame(token);
        m_now = 1030;
        m_tracker->markReady(token);
        m_now = 1040;
        m_tracker->markReady(token);
        m_now = 1300;
        // Abandoning also ends the action and writes a record, with its own outcome. The 300 ms
        // since the begin make it slow enough to appear.
        m_tracker->abandon(token);
        const LogLineParser::Record record = onlyRecord();
        QCOMPARE(record.value(QStringLiteral("first_frame_ms")), QStringLiteral("10"));
        QCOMPARE(record.value(QStringLiteral("content_ready_ms")), QStringLiteral("40"));
        QCOMPARE(record.value(QStringLiteral("outcome")), QStringLiteral("abandoned"));
    }

    void firstFrameMarkedBeforeAnyFrameKeepsTheMark()
    {
        frameAt(1000);
        const QString token = m_tracker->beginAction(UiPerformanceTracker::VaultReady);
        m_now = 1005;
        m_tracker->markFirstFrame(token);
        // The frame arrives after the mark at 1005, so the value stays at 5 ms and does not become
        // 15. Together with the previous test this shows that the earlier of the two wins.
        frameAt(1015);
        m_now = 1300;
        m_tracker->complete(token);
        QCOMPARE(onlyRecord().value(QStringLiteral("first_frame_ms")), QStringLiteral("5"));
    }

    void normalActionsAreSummarisedTwentyFiveAtATime()
    {
        // Durations 1 to 24, then 30: 330 ms in all, a mean of 13.2.
        for (qint64 duration = 1; duration <= 24; ++duration)
            normalAction(duration);
        // Nothing appears for the first 24; the summary is written when the 25th action completes.
        QCOMPARE(records().size(), 0);
        normalAction(30);
        QList<LogLineParser::Record> summaries = records(QStringLiteral("action_summary"));
        QCOMPARE(summaries.size(), 1);
        QCOMPARE(summaries.first().value(QStringLiteral("level")), QStringLiteral("info"));
        QCOMPARE(summaries.first().value(QStringLiteral("completed")), QStringLiteral("25"));
        // 330 / 25 is 13.2, written as a whole number.
        QCOMPARE(summaries.first().value(QStringLiteral("duration_ms")), QStringLiteral("13"));

        // The 26th starts a new count: 25 actions of 100 ms give a mean of 100.
        for (int action = 0; action < 24; ++action)
            normalAction(100);
        QCOMPARE(records().size(), 1);
        normalAction(100);
        summaries = records(QStringLiteral("action_summary"));
        // Had the count and total carried on, the second mean would be (330 + 2500) / 50 = 56.6
        // and not 100.
        QCOMPARE(summaries.size(), 2);
        QCOMPARE(summaries.last().value(QStringLiteral("completed")), QStringLiteral("25"));
        QCOMPARE(summaries.last().value(QStringLiteral("duration_ms")), QStringLiteral("100"));
        QCOMPARE(records(QStringLiteral("action_complete")).size(), 0);
    }

    void detailedLoggingWritesEachNormalAction()
    {
        setDetailed(true);
        for (int action = 0; action < 25; ++action)
            normalAction(20);
        const QList<LogLineParser::Record> completed = records(QStringLiteral("action_complete"));
        QCOMPARE(completed.size(), 25);
        for (const LogLineParser::Record &record : completed)
            QCOMPARE(record.value(QStringLiteral("classification")), QStringLiteral("normal"));
        // Actions written one by one are not summarised as well, even though 25 of them would have
        // filled a summary.
        QCOMPARE(records(QStringLiteral("action_summary")).size(), 0);
    }

    // The input comes at 0, the begin at 300 and the completion at 310. So 310 means the wait was
    // counted from the input, and 10 means it was counted from the begin.
    void userInputStartsTheWait_data()
    {
        QTest::addColumn<Input>("input");
        QTest::addColumn<qint64>("duration");
        QTest::newRow("mouse press") << Input::MousePress << qint64(310);
        QTest::newRow("key press") << Input::KeyPress << qint64(310);
        QTest::newRow("touch begin") << Input::TouchBegin << qint64(310);
        QTest::newRow("mouse move") << Input::MouseMove << qint64(10);
        QTest::newRow("key release") << Input::KeyRelease << qint64(10);
        QTest::newRow("press on another window") << Input::PressOnAnotherWindow << qint64(10);
        // The clock starts at 0 like a fresh tracker's; no input yet is no recent input.
        QTest::newRow("no input yet") << Input::None << qint64(10);
    }

    void userInputStartsTheWait()
    {
        QFETCH(Input, input);
        QFETCH(qint64, duration);

        // The 10 ms rows are normal actions and would leave no record otherwise.
        setDetailed(true);
        QQuickWindow other;
        if (input == Input::PressOnAnotherWindow) {
            other.resize(100, 100);
            other.show();
            QVERIFY(QTest::qWaitForWindowExposed(&other));
            // Showing the other window may take activation away, and beginAction() refuses a token
            // while m_window is inactive.
            m_window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        }
        m_now = 0;
        applyInput(input, &other);
        frameAt(300);
        const QString token = m_tracker->beginAction(UiPerformanceTracker::HomeResponsiveMode);
        m_now = 310;
        m_tracker->complete(token);
        QCOMPARE(onlyRecord().value(QStringLiteral("duration_ms")).toLongLong(), duration);
    }

    void unobservableWindowIsNotMeasured_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("hidden") << QStringLiteral("hidden");
        QTest::newRow("minimised") << QStringLiteral("minimised");
        QTest::newRow("inactive") << QStringLiteral("inactive");
    }

    void unobservableWindowIsNotMeasured()
    {
        QFETCH(QString, state);

        frameAt(1000);
        // Begun while the window is active, to show that an action already open survives the
        // interruption.
        const QString open = m_tracker->beginAction(UiPerformanceTracker::CourseViewMode);
        QVERIFY(!open.isEmpty());

        // Declared outside the branches so that it stays alive while it holds activation in the
        // inactive case.
        QQuickWindow other;
        if (state == QLatin1String("hidden")) {
            m_window->hide();
        } else if (state == QLatin1String("minimised")) {
            m_window->showMinimized();
        } else {
            other.resize(100, 100);
            other.show();
            other.requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            // The loss of activation arrives through the event loop, so it is polled for and not
            // checked once.
            QTRY_VERIFY_WITH_TIMEOUT(!m_window->isActive(), 60000);
        }

        m_now = 1010;
        QCOMPARE(m_tracker->beginAction(UiPerformanceTracker::CourseViewMode), QString());
        // A stall and a late frame while the window cannot be seen are not the interface's fault.
        m_tracker->noteEventLoopStall(700);
        // If counted, this would be a late frame 100 ms after the one at 1000, and the 700 ms
        // stall above would by itself make the action severe and write a record.
        frameAt(1100);

        if (state == QLatin1String("hidden") || state == QLatin1String("inactive")) {
            m_window->show();
            m_window->requestActivate();
        } else {
            m_window->showNormal();
        }
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_now = 1200;
        m_tracker->complete(open);

        setDetailed(false);
        QCOMPARE(records().size(), 0); // 200 ms, no stall, no late frame: counted only
    }

    void reducedMotionStopsMeasuring()
    {
        // Counts the signals: one for each real change of the setting, none when the same value is
        // set again.
        QSignalSpy changed(m_tracker.get(), &UiPerformanceTracker::reducedMotionChanged);
        frameAt(1000);
        const QString open = m_tracker->beginAction(UiPerformanceTracker::VaultResponsiveMode);
        QVERIFY(!open.isEmpty());

        m_tracker->setReducedMotion(true);
        QCOMPARE(changed.size(), 1);
        m_tracker->setReducedMotion(true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(m_tracker->beginAction(UiPerformanceTracker::VaultResponsiveMode), QString());

        // The open action was dropped: completing it writes nothing, even a severe one.
        m_tracker->setReducedMotion(false);
        QCOMPARE(changed.size(), 2);
        // 1000 ms after the begin would be severe, so a token that was still known would certainly
        // produce a record.
        m_now = 2000;
        m_tracker->complete(open);
        QCOMPARE(records().size(), 0);
    }

    void attachingTheSameWindowAgainChangesNothing()
    {
        setDetailed(true);
        frameAt(1000);
        const QString token = m_tracker->beginAction(UiPerformanceTracker::CourseOutlineBuild);
        // If attaching again reset the frame reference, the next gap would read 30 ms instead of
        // 130.
        m_now = 1100;
        m_tracker->attachWindow(m_window.get());
        // Measured from the frame at 1000, not from the second attach; counted once.
        frameAt(1130);
        m_now = 1140;
        m_tracker->complete(token);
        const LogLineParser::Record record = onlyRecord();
        QCOMPARE(record.value(QStringLiteral("max_frame_gap_ms")), QStringLiteral("130"));
        QCOMPARE(record.value(QStringLiteral("late_frames")), QStringLiteral("1"));
    }

    void attachingAnotherWindowMovesInputAndFrames()
    {
        setDetailed(true);
        auto second = shownWindow();
        QVERIFY(QTest::qWaitForWindowActive(second.get()));
        m_tracker->attachWindow(second.get());

        // The press on the old window comes 300 ms before the begin, well within the one-second
        // limit. If it still counted, the duration would be 360 and not 60.
        m_now = 1000;
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(20, 20));
        frameAt(1300, second.get());
        const QString token = m_tracker->beginAction(UiPerformanceTracker::CourseResourceAction);
        QVERIFY(!token.isEmpty());
        // A frame of the window no longer attached. If it were seen, the first frame would be at
        // 40 ms and the largest gap would be 40; both are expected to be 50, from the frame at
        // 1350.
        frameAt(1340, m_window.get());
        frameAt(1350, second.get());
        m_now = 1360;
        m_tracker->complete(token);

        const LogLineParser::Record record = onlyRecord();
        QCOMPARE(record.value(QStringLiteral("duration_ms")), QStringLiteral("60"));
        QCOMPARE(record.value(QStringLiteral("first_frame_ms")), QStringLiteral("50"));
        QCOMPARE(record.value(QStringLiteral("max_frame_gap_ms")), QStringLiteral("50"));
        // The second window is local and is destroyed when this function returns, before cleanup()
        // resets the tracker, so it is detached first.
        m_tracker->attachWindow(nullptr);
    }

    // The window may go before the tracker. While it is being destroyed it is a QWindow and no
    // longer a QQuickWindow, and its last events (hiding it) still reach the filter: the sanitized
    // build of this test checks every cast on that path. A second window is then measured afresh.
    void aWindowDestroyedWhileAttachedLeavesTheTrackerDetached()
    {
        setDetailed(true);
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(20, 20));
        // Destroys the window without detaching it first. With no window left to observe, the next
        // begin has to return an empty token.
        m_window.reset();
        QVERIFY(m_tracker->beginAction(UiPerformanceTracker::CourseResourceAction).isEmpty());

        m_window = shownWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_tracker->attachWindow(m_window.get());
        m_now = 2000;
        // Frame reference for the new window. The action begins at the same moment, so completing
        // at 2040 gives 40 ms; the press on the old window at 0 plays no part.
        frameAt(2000);
        const QString token = m_tracker->beginAction(UiPerformanceTracker::CourseResourceAction);
        QVERIFY(!token.isEmpty());
        frameAt(2030);
        m_now = 2040;
        m_tracker->complete(token);
        QCOMPARE(onlyRecord().value(QStringLiteral("duration_ms")), QStringLiteral("40"));
    }
};

// Creates the GUI application object that the windows and their events need.
QTEST_MAIN(tst_UiPerformanceTracker)
#include "tst_UiPerformanceTracker.moc"
