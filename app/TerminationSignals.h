#pragma once

#include <QObject>

class QSocketNotifier;

namespace quorin {

// Turns SIGTERM and SIGINT (a logout of the desktop session, a system shutdown, Ctrl+C) into an
// ordinary quit of the event loop, so the shutdown path runs: learning progress, download records
// and the log are saved. The signal handler only writes a byte to a pipe; the event loop reads it
// and quits. A second signal, once the first has been taken, ends the process the default way.
// One per process, on the GUI thread.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // False when the pipe or the handlers could not be set up; the signals then keep their default.
    [[nodiscard]] bool install();
    ~TerminationSignals() override;

private:
    void takeSignal();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quorin
