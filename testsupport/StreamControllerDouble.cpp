#include "testsupport/StreamControllerDouble.h"

namespace quorin::test {

void StreamControllerDouble::reportPlaybackFailure(const QString &code, const QString &provenance,
                                                   const QString &message, bool terminal, bool retryable)
{
    Q_EMIT playbackFailure(code, provenance, message, terminal, retryable);
}

void StreamControllerDouble::reportRestorationFallback()
{
    Q_EMIT restorationFallbackToStart();
}

void StreamControllerDouble::attachStream(QObject *, const QString &, const QString &lectureId, double)
{
    record(QStringLiteral("attach:") + lectureId);
}

void StreamControllerDouble::abortStream(QObject *, const QString &reason)
{
    record(QStringLiteral("abort:") + reason);
}

void StreamControllerDouble::togglePlayback(QObject *)
{
    record(QStringLiteral("toggle"));
}

void StreamControllerDouble::retryStream(QObject *, double positionMs)
{
    record(QStringLiteral("retry:") + QString::number(qint64(positionMs)));
}

void StreamControllerDouble::record(const QString &call)
{
    m_calls.append(call);
    Q_EMIT callsChanged();
}

} // namespace quorin::test
