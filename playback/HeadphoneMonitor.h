#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace quorin {
class AudioOutputSource;
}

// Tells whether the system's default audio output is a headphone route, for lectures that may
// only be heard through headphones, and announces every change of that answer. It knows nothing
// of courses: the interface decides which videos require headphones. It judges the output by its
// description alone, so it cannot see a port change inside one device (wired headphones in the
// speakers' jack). GUI thread only.
class HeadphoneMonitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "HeadphoneMonitor")
    Q_CLASSINFO("QML.Singleton", "true")
    Q_PROPERTY(bool activeRouteIsHeadphones READ activeRouteIsHeadphones NOTIFY activeRouteChanged)
    Q_PROPERTY(bool securityEnabled READ securityEnabled CONSTANT)

public:
    // The process-wide monitor of the system's audio outputs, created on first use.
    [[nodiscard]] static HeadphoneMonitor *instance();
    // A monitor of its own over the given outputs, for tests.
    [[nodiscard]] static std::unique_ptr<HeadphoneMonitor>
    createWithSource(std::unique_ptr<quorin::AudioOutputSource> source);
    ~HeadphoneMonitor() override;

    [[nodiscard]] bool activeRouteIsHeadphones() const { return m_activeRouteIsHeadphones; }
    [[nodiscard]] bool securityEnabled() const { return true; }

    // Whether a video that requires headphones may play now; reads the last detection.
    [[nodiscard]] Q_INVOKABLE bool permitsRequiredVideo() const;

    // Detects again and announces the answer when it changed.
    void refresh();
    [[nodiscard]] bool detectActiveHeadphoneRoute() const;
    // Whether an output so described counts as headphones; an empty description does not.
    [[nodiscard]] static bool describesHeadphones(const QString &description);

Q_SIGNALS:
    void activeRouteChanged();

private:
    explicit HeadphoneMonitor(std::unique_ptr<quorin::AudioOutputSource> source);

    std::unique_ptr<quorin::AudioOutputSource> m_source;
    // False until the first detection says otherwise.
    bool m_activeRouteIsHeadphones = false;
};
