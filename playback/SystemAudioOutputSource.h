#pragma once

#include "playback/AudioOutputSource.h"

#include <QMediaDevices>

namespace quorin {

// The system's audio outputs as Qt Multimedia sees them. On Linux the description names the
// audio server's sink, not its active port, so headphones plugged into the same jack as the
// speakers leave it unchanged; a Bluetooth headset is a sink of its own, named after the device.
class SystemAudioOutputSource : public AudioOutputSource
{
    Q_OBJECT

public:
    SystemAudioOutputSource();

    [[nodiscard]] QString defaultOutputDescription() const override;

private:
    QMediaDevices m_devices;
};

} // namespace quorin
