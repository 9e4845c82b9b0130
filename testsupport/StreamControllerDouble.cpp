/*
 * Takes the calls meant for a player and plays nothing. Calls that start, drive or end a stream go
 * through record(), which adds a line to the list tests read; the report functions emit their
 * signal at once, and the quality calls have no effect.
 */
#include "testsupport/StreamControllerDouble.h"

#include <algorithm>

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

// Only the lecture id is written down; the address and start position are dropped.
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
    // As a whole number, 1234567.8 reads "retry:1234567"; a double would by default be shortened
    // to "1.23457e+06".
    record(QStringLiteral("retry:") + QString::number(qint64(positionMs)));
}

void StreamControllerDouble::seek(QObject *, double positionMs)
{
    record(QStringLiteral("seek:") + QString::number(qint64(positionMs)));
}

void StreamControllerDouble::play(QObject *)
{
    record(QStringLiteral("play"));
}

qint64 StreamControllerDouble::checkpointPosition(QObject *player) const
{
    // A position of -1 gives 0, as does a null player or one without that property.
    return player ? std::max<qint64>(0, player->property("position").toLongLong()) : 0;
}

void StreamControllerDouble::record(const QString &call)
{
    m_calls.append(call);
    // Appending bypasses the property's own setter, so the signal that refreshes bindings is
    // emitted by hand.
    Q_EMIT callsChanged();
}

void StreamControllerDouble::discoverQualities(const QString &masterUrl)
{
    Q_UNUSED(masterUrl)
}

void StreamControllerDouble::selectQuality(QObject *player, const QString &label, const QString &url,
                                           const QString &lectureId, double stablePositionMs)
{
    // qualityMode() stays "Auto" whatever label is passed.
    Q_UNUSED(player)
    Q_UNUSED(label)
    Q_UNUSED(url)
    Q_UNUSED(lectureId)
    Q_UNUSED(stablePositionMs)
}

} // namespace quorin::test
