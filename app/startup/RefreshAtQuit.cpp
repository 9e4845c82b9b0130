#include "app/startup/RefreshAtQuit.h"

#include "app/DiagnosticLogger.h"
#include "net/NetworkManager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <memory>

namespace quorin {
namespace {

// How often the wait looks for the answer.
constexpr unsigned long kPollMs = 5;

} // namespace

bool awaitRefreshAtQuit(NetworkManager &network, std::chrono::milliseconds bound)
{
    network.beginQuit();
    if (!network.refreshInFlight())
        return true;
    DiagnosticLogger::log(QStringLiteral("api"), QStringLiteral("info"),
                          QStringLiteral("quit_awaits_refresh"),
                          {{QStringLiteral("bound_ms"), qint64(bound.count())}});
    QElapsedTimer waited;
    waited.start();
    // Shared with the waiter, which outlives this wait when the bound runs out first.
    const auto answered = std::make_shared<bool>(false);
    network.refreshTokens([answered](const AuthRefreshResult &) { *answered = true; });
    // The answer comes from the network thread as posted calls: only those are taken. Timers stay
    // still, so nothing timed starts meanwhile (the pages still being made, the lecture warm-up).
    const QDeadlineTimer deadline(bound);
    while (!*answered && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        if (!*answered)
            QThread::msleep(kPollMs);
    }
    DiagnosticLogger::log(
        QStringLiteral("api"), *answered ? QStringLiteral("info") : QStringLiteral("warning"),
        QStringLiteral("quit_refresh_settled"),
        {{QStringLiteral("answered"), *answered}, {QStringLiteral("duration_ms"), waited.elapsed()}});
    return *answered;
}

} // namespace quorin
