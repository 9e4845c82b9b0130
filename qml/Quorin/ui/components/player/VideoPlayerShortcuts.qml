import QtQuick

// The lecture page's keyboard shortcuts, window shortcuts of the page's window. They fire only
// while the page owns the window's keys (contextOwned); Space stands down for a focused control,
// which activates itself with it, and Left and Right for the focused seek bar, which steps the
// lecture by the same arrowStepMs with them, or a combo box, which moves its choice with them.
// "k", "j" and "l" never stand down. The page acts on the requests and shows their cues.
//
// Bound exactly as listed: binding "<" beside "Shift+," makes Shift with the comma key ambiguous
// on a US layout, and then neither fires.
Item {
    id: shortcuts

    required property real arrowStepMs
    required property bool contextOwned
    required property bool activationOwned
    required property bool navigationOwned

    signal playbackToggleRequested()
    // withCue: the step shows its cue (the arrow keys), or not (j and l).
    signal seekRequested(real deltaMs, bool withCue)
    signal volumeStepRequested(real delta)
    signal muteToggleRequested()
    signal shortcutsSheetRequested()
    // withCue: F11 shows its cue, f does not.
    signal fullscreenToggleRequested(bool withCue)
    signal pictureInPictureRequested()
    signal playbackRateStepRequested(real delta)
    signal seekFractionRequested(real fraction)

    Shortcut {
        sequence: "Space"
        enabled: shortcuts.contextOwned && !shortcuts.activationOwned
        onActivated: shortcuts.playbackToggleRequested()
    }
    Shortcut {
        sequence: "k"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.playbackToggleRequested()
    }
    Shortcut {
        sequence: "Left"
        enabled: shortcuts.contextOwned && !shortcuts.navigationOwned
        onActivated: shortcuts.seekRequested(-shortcuts.arrowStepMs, true)
    }
    Shortcut {
        sequence: "Right"
        enabled: shortcuts.contextOwned && !shortcuts.navigationOwned
        onActivated: shortcuts.seekRequested(shortcuts.arrowStepMs, true)
    }
    Shortcut {
        sequence: "Up"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.volumeStepRequested(0.05)
    }
    Shortcut {
        sequence: "Down"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.volumeStepRequested(-0.05)
    }
    Shortcut {
        sequence: "m"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.muteToggleRequested()
    }
    Shortcut {
        sequences: ["?", "Shift+?"]
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.shortcutsSheetRequested()
    }
    Shortcut {
        sequence: "F11"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.fullscreenToggleRequested(true)
    }
    Shortcut {
        sequence: "j"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.seekRequested(-10000, false)
    }
    Shortcut {
        sequence: "l"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.seekRequested(10000, false)
    }
    Shortcut {
        sequence: "f"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.fullscreenToggleRequested(false)
    }
    Shortcut {
        sequence: "i"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.pictureInPictureRequested()
    }
    Shortcut {
        sequence: "Shift+,"
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.playbackRateStepRequested(-0.25)
    }
    Shortcut {
        sequence: "Shift+."
        enabled: shortcuts.contextOwned
        onActivated: shortcuts.playbackRateStepRequested(0.25)
    }

    // "0" to "9": 0 %, 10 % … 90 % of the duration.
    Repeater {
        model: 10

        delegate: Item {
            id: digit

            required property int index

            Shortcut {
                sequence: String(digit.index)
                enabled: shortcuts.contextOwned
                onActivated: shortcuts.seekFractionRequested(digit.index / 10)
            }
        }
    }
}
