import QtQuick
import Quorin

// What a resource tile makes once it is pointed at, focused or pressed, or draws attention: the
// hover glyph, the focus ring, the tool tips of cut texts, the attention pulse, and the motions of
// the card, the well and the glyphs. Made after the tile was completed, the
// motions start from the resting look, so the change that made them moves like any later one;
// made with the tile, they start where the tile stands.
Item {
    id: parts

    required property Item host
    required property Item hostCard
    required property Item hostWell
    required property Item hostTitle
    required property Item hostMetadata

    // The resting look the tile showed before: its own fill and border, a search match's tint.
    readonly property bool madeAtRest: host.completed
    property color shownCardColor: madeAtRest ? (host.highlighted ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
                                                                  : Theme.surface)
                                              : cardColor
    property color shownCardBorderColor: madeAtRest ? (host.highlighted ? Theme.primary : Theme.border) : cardBorderColor
    property real shownCardScale: madeAtRest ? 1.0 : cardScale
    property color shownWellColor: madeAtRest ? ResourceTypePresentation.wellColor(host.type) : wellColor
    // The card's look as the tile's state asks for it.
    readonly property color cardColor: {
        if (host.attentionHighlighted)
            return Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, host.attentionStrength)
        if (host.highlighted)
            return Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
        return host.pointerHovered ? Theme.surfaceMuted : Theme.surface
    }
    readonly property color cardBorderColor: host.highlighted || host.attentionHighlighted || host.pointerHovered
                                             ? Theme.primary : Theme.border
    readonly property real cardScale: host.pointerHovered ? host.maximumSafeScale : 1.0
    readonly property color wellColor: host.pointerHovered ? ResourceTypePresentation.hoveredWellColor()
                                                           : ResourceTypePresentation.wellColor(host.type)

    Component.onCompleted: {
        shownCardColor = Qt.binding(() => parts.cardColor)
        shownCardBorderColor = Qt.binding(() => parts.cardBorderColor)
        shownCardScale = Qt.binding(() => parts.cardScale)
        shownWellColor = Qt.binding(() => parts.wellColor)
    }

    // The fill's colour animation also smooths the attention pulse.
    Behavior on shownCardColor {
        ColorAnimation {
            duration: parts.host.hoverAnimationDuration
        }
    }
    Behavior on shownCardBorderColor {
        ColorAnimation {
            duration: parts.host.hoverAnimationDuration
        }
    }
    Behavior on shownCardScale {
        NumberAnimation {
            duration: parts.host.hoverAnimationDuration
            easing.type: Easing.OutCubic
        }
    }
    Behavior on shownWellColor {
        ColorAnimation {
            duration: Theme.animDurationShort
        }
    }

    SequentialAnimation {
        running: parts.host.attentionHighlighted && Theme.animDuration > 0
        loops: Animation.Infinite
        onRunningChanged: {
            if (!running)
                parts.host.attentionStrength = 0.1
        }

        // No start values: the first rise starts from the resting strength. The steps keep their
        // pace whatever the animation speed, which only switches the pulse on or off.
        NumberAnimation {
            target: parts.host
            property: "attentionStrength"
            to: 0.24
            duration: 420
            easing.type: Easing.InOutQuad
        }
        NumberAnimation {
            target: parts.host
            property: "attentionStrength"
            to: 0.08
            duration: 420
            easing.type: Easing.InOutQuad
        }
    }

    // Fades and grows in as the resting glyph gives way.
    QuorinIcon {
        objectName: "resourceHoverGlyph"
        parent: parts.hostWell
        anchors.centerIn: parent
        width: parts.host.compact ? 26 : 38
        height: width
        source: ResourceTypePresentation.iconSource(parts.host.type)
        tint: Theme.mediaForeground
        opacity: parts.madeAtRest ? 0.0 : (parts.host.pointerHovered ? 1.0 : 0.0)
        scale: parts.madeAtRest ? 0.76 : (parts.host.pointerHovered ? 1.0 : 0.76)

        Component.onCompleted: {
            opacity = Qt.binding(() => parts.host.pointerHovered ? 1.0 : 0.0)
            scale = Qt.binding(() => parts.host.pointerHovered ? 1.0 : 0.76)
        }

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.animDurationShort
            }
        }
        Behavior on scale {
            NumberAnimation {
                duration: Theme.animDurationShort
                easing.type: Easing.OutCubic
            }
        }
    }

    Rectangle {
        objectName: "resourceListTileFocusRing"
        parent: parts.host
        x: parts.hostCard.x + 2
        y: parts.hostCard.y + 2
        width: parts.hostCard.width - 4
        height: parts.hostCard.height - 4
        radius: Math.max(0, parts.hostCard.radius - 2)
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: parts.host.activeFocus
    }

    // The tool tips of cut texts, each made when first to show, then kept.
    ResourceListTileToolTipArea {
        label: parts.hostTitle
        host: parts.host
    }

    ResourceListTileToolTipArea {
        label: parts.host.contextLine
        host: parts.host
    }

    ResourceListTileToolTipArea {
        label: parts.hostMetadata
        host: parts.host
    }
}
