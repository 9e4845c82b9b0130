#pragma once

#include "playback/AudioOutputSource.h"

#include <QString>

namespace quorin::test {

// The system's audio outputs as a test describes them, behind the interface the headphone monitor
// reads. A change is announced at once, on the calling thread, so the monitor has judged the new
// route by the time changeDefault() returns.
class ScriptedAudioOutputSource : public AudioOutputSource
{
    Q_OBJECT

public:
    explicit ScriptedAudioOutputSource(QString description, QObject *parent = nullptr);

    [[nodiscard]] QString defaultOutputDescription() const override { return m_description; }
    void changeDefault(const QString &description);

private:
    QString m_description;
};

} // namespace quorin::test
