#include "playback/HeadphoneMonitor.h"

#include "playback/AudioOutputSource.h"
#include "playback/SystemAudioOutputSource.h"

#include <QLatin1StringView>
#include <array>

namespace {

// Tested in this order on the lower-cased description. "buds" also catches names that end in it.
constexpr std::array kHeadphoneWords{
    QLatin1StringView("headphone"), QLatin1StringView("headset"), QLatin1StringView("earphone"),
    QLatin1StringView("earbud"),    QLatin1StringView("airpods"), QLatin1StringView("buds"),
};

} // namespace

HeadphoneMonitor *HeadphoneMonitor::instance()
{
    static HeadphoneMonitor monitor(std::make_unique<quorin::SystemAudioOutputSource>());
    return &monitor;
}

std::unique_ptr<HeadphoneMonitor>
HeadphoneMonitor::createWithSource(std::unique_ptr<quorin::AudioOutputSource> source)
{
    return std::unique_ptr<HeadphoneMonitor>(new HeadphoneMonitor(std::move(source)));
}

HeadphoneMonitor::HeadphoneMonitor(std::unique_ptr<quorin::AudioOutputSource> source)
    : m_source(std::move(source))
{
    connect(m_source.get(), &quorin::AudioOutputSource::outputsChanged, this, &HeadphoneMonitor::refresh);
    refresh();
}

HeadphoneMonitor::~HeadphoneMonitor() = default;

bool HeadphoneMonitor::permitsRequiredVideo() const
{
    return securityEnabled() ? m_activeRouteIsHeadphones : true;
}

void HeadphoneMonitor::refresh()
{
    const bool headphones = detectActiveHeadphoneRoute();
    if (headphones == m_activeRouteIsHeadphones)
        return;
    m_activeRouteIsHeadphones = headphones;
    Q_EMIT activeRouteChanged();
}

bool HeadphoneMonitor::detectActiveHeadphoneRoute() const
{
    return describesHeadphones(m_source->defaultOutputDescription());
}

bool HeadphoneMonitor::describesHeadphones(const QString &description)
{
    const QString lowered = description.toLower();
    for (const QLatin1StringView word : kHeadphoneWords) {
        if (lowered.contains(word))
            return true;
    }
    return false;
}
