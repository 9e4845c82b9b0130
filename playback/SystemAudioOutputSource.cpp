#include "playback/SystemAudioOutputSource.h"

#include <QAudioDevice>

namespace quorin {

SystemAudioOutputSource::SystemAudioOutputSource()
{
    connect(&m_devices, &QMediaDevices::audioOutputsChanged, this, &AudioOutputSource::outputsChanged);
}

QString SystemAudioOutputSource::defaultOutputDescription() const
{
    // Without an audio server there is no default device: its description is empty.
    return QMediaDevices::defaultAudioOutput().description();
}

} // namespace quorin
