#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QVariantMap>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

// Where the picture-in-picture window goes and how large it is. The window keeps its width and
// its distances from the bottom-right corner of its screen's available area; restoring applies
// them to whichever screen it is on, clamped into that area. The area is the window's own
// screen's: the desktop-wide sizes QML offers would put a window on the second of two screens
// past the desktop's right edge. GUI thread only.
class PipGeometry : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The platform plugin is a Wayland one: its name contains "wayland" in any letter case.
    [[nodiscard]] Q_INVOKABLE bool isWayland(const QString &platformName) const;
    // Width over height of a stream's resolution, or 16:9 while either side is unknown.
    [[nodiscard]] Q_INVOKABLE double aspectRatio(const QSize &resolution) const;
    // The available area of the window's screen; an empty rectangle without a window or screen.
    [[nodiscard]] Q_INVOKABLE QRect availableArea(QWindow *window) const;
    // The first connected screen of that name; none for an empty or unknown name.
    [[nodiscard]] Q_INVOKABLE QScreen *screenNamed(const QString &name) const;

    // {width, height, x, y, positioned}: the saved width clamped to minimumWidth..the area's
    // width, the height of the ratio capped at the area's height, and off Wayland the place whose
    // right and bottom edges lie the saved offsets inside the area's corner, kept inside the area.
    // Under Wayland the compositor places the window: positioned is false and x, y are absent.
    [[nodiscard]] Q_INVOKABLE QVariantMap restored(const QRect &area, int savedWidth, int rightOffset,
                                                   int bottomOffset, int minimumWidth, double ratio,
                                                   bool wayland) const;
    // {rightOffset, bottomOffset} of a window at that place, never below 0.
    [[nodiscard]] Q_INVOKABLE QVariantMap savedOffsets(const QRect &area, const QRect &window) const;

    // The aspect lock: the other side of a width or a height, within the window's limits.
    [[nodiscard]] Q_INVOKABLE int heightForWidth(int width, double ratio, int maximumHeight) const;
    [[nodiscard]] Q_INVOKABLE int widthForHeight(int height, double ratio, int minimumWidth,
                                                 int maximumWidth) const;

    // Halves upward, as QML's Math.round.
    [[nodiscard]] static int roundHalfUp(double value);
};
