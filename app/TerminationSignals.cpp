#include "app/TerminationSignals.h"

#include "app/DiagnosticLogger.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quorin {
namespace {

// Written by the signal handler, so plain file descriptors: nothing else is async-signal-safe.
int signalPipe[2] = {-1, -1};

constexpr std::array kSignals = {SIGTERM, SIGINT};

void onSignal(int number)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a signal that has not been taken: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

bool makeNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0 &&
           ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) == 0;
}

void restoreDefaults()
{
    for (const int number : kSignals)
        std::signal(number, SIG_DFL);
}

} // namespace

bool TerminationSignals::install()
{
    if (m_notifier || signalPipe[0] >= 0)
        return false;
    if (::pipe(signalPipe) != 0)
        return false;
    if (!makeNonBlocking(signalPipe[0]) || !makeNonBlocking(signalPipe[1])) {
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
        return false;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::takeSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: the handler has nothing to tell them.
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
    return true;
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    restoreDefaults();
    m_notifier->setEnabled(false);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::takeSignal()
{
    unsigned char byte = 0;
    if (::read(signalPipe[0], &byte, 1) != 1)
        return;
    // Should the shutdown itself hang, a second signal still ends the process.
    restoreDefaults();
    m_notifier->setEnabled(false);
    DiagnosticLogger::log(
        QStringLiteral("app"), QStringLiteral("info"), QStringLiteral("termination_signal"),
        {{QStringLiteral("signal"), byte == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT")}});
    QCoreApplication::quit();
}

} // namespace quorin
