#pragma once

#include "testsupport/ShellTestSetup.h"

#include <QDateTime>
#include <QVariant>

namespace quorin::test {

// The set-up of the quiz page's Qt Quick tests: the shell's, with every QuizController a document
// creates talking to the shell's fixture server through the process-wide backend client, as user
// "u1", on the real clock, with intervals short enough for a test to see a save or a countdown
// tick. Tests script the quiz routes through "Fixture" and may stop the controllers' clock.
class QuizPageTestSetup : public ShellTestSetup
{
    Q_OBJECT

public:
    // The time the client's estimate of the server's time holds still at from now on, for the
    // server and the computer alike; an invalid time brings the real clocks back, and the
    // estimate follows the answers' Date again.
    Q_INVOKABLE void setQuizClock(const QDateTime &utc);
    // From now on the fixture server stamps every answer without a Date of its own with its time,
    // as a web server does: the computer's, moved by serverAheadBy seconds (a computer whose clock
    // runs ten minutes fast meets a server 600 s behind it). false: it stamps none. Either way the
    // client's estimate of the server's time forgets what it knew and follows the real clocks.
    Q_INVOKABLE void stampServerDates(bool stamped, int serverAheadBy = 0);
    // The process-wide client asks the fixture server this many times (for the institutions, which
    // need no sign-in) and waits for each answer, as the client talks to its server while the
    // student moves about. False when an answer did not come.
    [[nodiscard]] Q_INVOKABLE bool talkToServer(int answers);
    // Ends the process-wide client's request in flight to this path (relative to the API root) as
    // its own time-out would, now. False when none is under way.
    [[nodiscard]] Q_INVOKABLE bool timeOutRequest(const QString &path);

protected:
    QuizController::Configuration quizControllerConfiguration() override;
    QuizSubmissionOutbox::Configuration submissionOutboxConfiguration() override;
};

} // namespace quorin::test
