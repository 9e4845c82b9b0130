#pragma once

#include "tests/sample-server/SamplePlatformSession.h"
#include "testsupport/QuizPageTestSetup.h"
#include "testsupport/ThrottledRelay.h"

#include <memory>

namespace quorin::test {

// The quiz page's set-up with the sample platform, on a free port, as the backend in place of the
// fixture server: the page runs against the platform's own quizzes and answers, as a user's
// client does. The client reaches the platform's API through a link that a test may cut and mend.
// Tests sign in with the sample account through "TestSetup".
class QuizJourneyTestSetup : public QuizPageTestSetup
{
    Q_OBJECT

public:
    // Signs the process-wide client in with the sample account; true once it is signed in.
    [[nodiscard]] Q_INVOKABLE bool signInAsSampleAccount();
    // The platform sends the lectures' video at this many bytes a second; 0 sends it at once.
    Q_INVOKABLE void setLectureMediaRate(qint64 bytesPerSecond);
    // The link between the client and the platform's API: cut, every connection is reset and new
    // ones are refused, as when the network goes; mended, it carries them again. The client's own
    // connections end with the cut, so a request sent meanwhile never leaves, however soon the
    // client would have seen the reset.
    Q_INVOKABLE void cutConnection();
    Q_INVOKABLE void mendConnection() { m_link->mend(); }

protected:
    void registerControllers() override;
    [[nodiscard]] QUrl backendApiBase() const override;
    QuizSubmissionOutbox::Configuration submissionOutboxConfiguration() override;
    [[nodiscard]] SamplePlatformSession &platform() { return m_platform; }

private:
    SamplePlatformSession m_platform;
    std::unique_ptr<ThrottledRelay> m_link;
};

} // namespace quorin::test
