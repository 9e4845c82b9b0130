#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace quorin::test {

// Stands in for StreamController in Qt Quick tests of the interface shell: a test makes it
// report a playback failure as the real controller would, and sets its restoration and buffering
// states. It also takes the calls with which a playback session and the player page start, drive
// and end a stream, and records them, so the shell's tests run over the real session and page as
// well as over their stand-ins. It never plays anything.
class StreamControllerDouble : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool restorationActive MEMBER m_restorationActive NOTIFY restorationActiveChanged)
    Q_PROPERTY(bool isBuffering MEMBER m_buffering NOTIFY bufferingChanged)
    Q_PROPERTY(bool playbackIntended READ playbackIntended NOTIFY playbackIntentChanged)
    // Always automatic, with no rendition known: the player page's quality bindings read these.
    Q_PROPERTY(QString qualityMode READ qualityMode CONSTANT)
    Q_PROPERTY(QString activeRendition READ activeRendition CONSTANT)
    Q_PROPERTY(QString qualityDisplayLabel READ qualityMode CONSTANT)
    // Streamed, never the vault's copy: the settings menu reads it.
    Q_PROPERTY(bool downloadPlaying READ downloadPlaying CONSTANT)
    // Nothing buffered: the control pill's seek bar reads it.
    Q_PROPERTY(QVariantList bufferedRanges READ bufferedRanges CONSTANT)
    // No seek under way: the page shows where the player stands.
    Q_PROPERTY(qint64 soughtPositionMs READ soughtPosition CONSTANT)
    // "attach:<lecture id>", "abort:<reason>", "toggle", "retry:<position>", "seek:<position>"
    // and "play", oldest first.
    Q_PROPERTY(QStringList calls MEMBER m_calls NOTIFY callsChanged)

public:
    using QObject::QObject;

    [[nodiscard]] bool playbackIntended() const { return false; }
    [[nodiscard]] QString qualityMode() const { return QStringLiteral("Auto"); }
    [[nodiscard]] QString activeRendition() const { return {}; }
    [[nodiscard]] bool downloadPlaying() const { return false; }
    [[nodiscard]] QVariantList bufferedRanges() const { return {}; }
    [[nodiscard]] qint64 soughtPosition() const { return -1; }

    Q_INVOKABLE void reportPlaybackFailure(const QString &code, const QString &provenance,
                                           const QString &message, bool terminal, bool retryable);
    Q_INVOKABLE void reportRestorationFallback();
    Q_INVOKABLE void attachStream(QObject *player, const QString &url, const QString &lectureId,
                                  double startPositionMs);
    Q_INVOKABLE void abortStream(QObject *player, const QString &reason);
    Q_INVOKABLE void togglePlayback(QObject *player);
    Q_INVOKABLE void retryStream(QObject *player, double positionMs);
    // "seek:<position>" and "play", as the page and the session ask for them.
    Q_INVOKABLE void seek(QObject *player, double positionMs);
    Q_INVOKABLE void play(QObject *player);
    // With no seek or restore ever under way: where the player stands.
    [[nodiscard]] Q_INVOKABLE qint64 checkpointPosition(QObject *player) const;
    // Quality discovery and choice: never answered, and not recorded among the calls.
    Q_INVOKABLE void discoverQualities(const QString &masterUrl);
    Q_INVOKABLE void selectQuality(QObject *player, const QString &label, const QString &url,
                                   const QString &lectureId, double stablePositionMs);

Q_SIGNALS:
    void playbackFailure(const QString &code, const QString &provenance, const QString &message,
                         bool terminal, bool retryable);
    void restorationFallbackToStart();
    void restorationActiveChanged();
    void bufferingChanged();
    void playbackIntentChanged();
    void callsChanged();
    void qualitiesReady(const QString &masterUrl, const QVariantList &qualities);
    void qualityDiscoveryFailed(const QString &masterUrl, const QString &message);
    void autoSwitchSuggested();
    // As the real controller announces a quit; a test emits it.
    void quitting();

private:
    void record(const QString &call);

    QStringList m_calls;
    bool m_restorationActive = false;
    bool m_buffering = false;
};

} // namespace quorin::test
