#pragma once

#include "testsupport/SettingsPaneTestSetup.h"

#include <QQuickWindow>
#include <QVariantList>

namespace quorin::test {

// The set-up of the Qt Quick tests of the home page: the settings panes' set-up (the shell's real
// backend client, identity, notifications, learning progress and download manager over the
// fixture server, the diagnostics log started as the start-up starts it), with the test window
// timed by the responsiveness tracker and the log's records read back. The quiz pages the home
// page opens load their quiz from the fixture server, as user "u1".
class HomeTestSetup : public SettingsPaneTestSetup
{
    Q_OBJECT

public:
    HomeTestSetup();
    ~HomeTestSetup() override;

    // The responsiveness tracker times its actions against this window's frames.
    Q_INVOKABLE void attachPerformanceWindow(QQuickWindow *window);
    // Every record of the event the log holds so far, oldest first, once the records written
    // before the call are on disk: each a map of its fields ("lecture_fp", "action", …).
    [[nodiscard]] Q_INVOKABLE QVariantList logRecords(const QString &event) const;
    // The "action_complete" records of logRecords().
    [[nodiscard]] Q_INVOKABLE QVariantList completedActions() const;

protected:
    QuizController::Configuration quizControllerConfiguration() override;
};

} // namespace quorin::test
