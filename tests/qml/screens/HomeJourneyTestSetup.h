#pragma once

#include "app/EventLoopStallMonitor.h"
#include "tests/sample-server/SamplePlatformSession.h"
#include "testsupport/HomeTestSetup.h"

#include <memory>

namespace quorin::test {

// The home page's set-up with the sample platform, on a free port, as the backend in place of the
// fixture server, and the event loop watched as the client's start-up watches it: a stall goes to
// the responsiveness tracker and to the diagnostics log ("event_loop_stall"), where a test reads
// it back with logRecords(). Tests sign in with the sample account through "TestSetup".
class HomeJourneyTestSetup : public HomeTestSetup
{
    Q_OBJECT

public:
    HomeJourneyTestSetup();
    ~HomeJourneyTestSetup() override;

    // Signs the process-wide client in with the sample account; true once it is signed in.
    [[nodiscard]] Q_INVOKABLE bool signInAsSampleAccount();
    // Looks at the event loop now, as the monitor's next tick would: a stall that has ended since
    // its last tick is on its way to the log when this returns.
    Q_INVOKABLE void checkEventLoopStalls();

public Q_SLOTS:
    void cleanupTestCase();

protected:
    void registerControllers() override;
    [[nodiscard]] QUrl backendApiBase() const override;

private:
    SamplePlatformSession m_platform;
    std::unique_ptr<EventLoopStallMonitor> m_stallMonitor;
};

} // namespace quorin::test
