#pragma once

#include <QObject>
#include <QString>

namespace quorin {

// Where the headphone monitor learns what the system's default audio output is called and when
// the outputs change. The platform's device list sits behind it in production; tests script the
// description and the change notices. GUI thread only.
class AudioOutputSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~AudioOutputSource() override;

    // The default output's human-readable description; empty when there is no default output.
    [[nodiscard]] virtual QString defaultOutputDescription() const = 0;

Q_SIGNALS:
    // The list of outputs changed, so the default may now be another device.
    void outputsChanged();
};

} // namespace quorin
