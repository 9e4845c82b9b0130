#pragma once

#include "tests/qml/screens/QuizJourneyTestSetup.h"
#include "testsupport/RealPlaybackParts.h"

#include <QString>

namespace quorin::test {

// The course page's journey on the sample platform: the quiz journey's set-up with the real
// playback parts in place of the shell's doubles, so a lecture opened from the course plays as
// it does for a user (online through the loopback proxy, or from the offline vault, which is
// ready before the first test), and the headphones rule meets the speakers. A test refuses the
// platform's lecture media to see what still plays offline.
class CourseJourneyTestSetup : public QuizJourneyTestSetup
{
    Q_OBJECT

public:
    CourseJourneyTestSetup();

    // The platform's lecture video answers 503 while refused.
    Q_INVOKABLE void refuseLectureMedia(bool refused);
    // The system's default audio output becomes one so described ("Headphones", "Speakers").
    Q_INVOKABLE void setAudioRoute(const QString &description);

public Q_SLOTS:
    void cleanupTestCase();

protected:
    void registerControllers() override;
    void registerStreamController() override;
    void registerHeadphoneMonitor() override;

private:
    RealPlaybackParts m_parts;
};

} // namespace quorin::test
