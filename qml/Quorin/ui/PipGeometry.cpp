/*
 * Turns a window's place into distances from the bottom-right corner of a screen area, and those
 * distances back into a size and place on an area that may have changed since. No state is kept
 * between calls, so callers pass in the area, limits and saved values each time. Restoring and the
 * aspect lock share one ratio check and one rounding, so the same width gives the same height
 * before any cap.
 */
#include "PipGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

constexpr double kDefaultRatio = 16.0 / 9.0;

double usableRatio(double ratio)
{
    // Callers divide by the result, so zero, negative, infinite and NaN ratios must not get
    // through.
    return std::isfinite(ratio) && ratio > 0 ? ratio : kDefaultRatio;
}

} // namespace

bool PipGeometry::isWayland(const QString &platformName) const
{
    return platformName.contains(QLatin1String("wayland"), Qt::CaseInsensitive);
}

double PipGeometry::aspectRatio(const QSize &resolution) const
{
    if (resolution.width() > 0 && resolution.height() > 0)
        return double(resolution.width()) / double(resolution.height());
    return kDefaultRatio;
}

QRect PipGeometry::availableArea(QWindow *window) const
{
    if (!window || !window->screen())
        return {};
    return window->screen()->availableGeometry();
}

QScreen *PipGeometry::screenNamed(const QString &name) const
{
    if (name.isEmpty())
        return nullptr;
    const QList<QScreen *> screens = QGuiApplication::screens();
    const auto found = std::find_if(screens.cbegin(), screens.cend(),
                                    [&name](const QScreen *screen) { return screen->name() == name; });
    return found == screens.cend() ? nullptr : *found;
}

QVariantMap PipGeometry::restored(const QRect &area, int savedWidth, int rightOffset, int bottomOffset,
                                  int minimumWidth, double ratio, bool wayland) const
{
    // The minimum is applied last, so it wins over an area narrower than itself.
    const int width = std::max(minimumWidth, std::min(savedWidth, area.width()));
    // A width of 480 at 16:9 gives 270.
    const int height = std::min(area.height(), roundHalfUp(width / usableRatio(ratio)));
    QVariantMap result{{QStringLiteral("width"), width},
                       {QStringLiteral("height"), height},
                       {QStringLiteral("positioned"), !wayland}};
    if (wayland)
        return result;
    // Not QRect::right(), which is x + width - 1 and would place the window a pixel short.
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    // A negative offset acts as 0: the window never passes the corner.
    result.insert(QStringLiteral("x"),
                  std::max(area.x(), std::min(right - width, right - width - rightOffset)));
    result.insert(QStringLiteral("y"),
                  std::max(area.y(), std::min(bottom - height, bottom - height - bottomOffset)));
    return result;
}

QVariantMap PipGeometry::savedOffsets(const QRect &area, const QRect &window) const
{
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    // With the area's right edge at 3200, a window at x 2700 and 480 wide gives 20.
    return {{QStringLiteral("rightOffset"), std::max(0, right - window.x() - window.width())},
            {QStringLiteral("bottomOffset"), std::max(0, bottom - window.y() - window.height())}};
}

int PipGeometry::heightForWidth(int width, double ratio, int maximumHeight) const
{
    return std::min(maximumHeight, roundHalfUp(width / usableRatio(ratio)));
}

int PipGeometry::widthForHeight(int height, double ratio, int minimumWidth, int maximumWidth) const
{
    return std::max(minimumWidth, std::min(maximumWidth, roundHalfUp(height * usableRatio(ratio))));
}

int PipGeometry::roundHalfUp(double value)
{
    // -2.5 becomes -2, where std::round would give -3.
    return int(std::floor(value + 0.5));
}
