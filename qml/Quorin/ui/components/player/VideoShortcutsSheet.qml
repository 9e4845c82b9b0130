import QtQuick
import Quorin

// The sheet of the lecture page's keyboard and pointer commands, in the media palette. Key names
// stay as written; the pointer gestures and the media key are phrases and are translated. The
// signs are typographic: a minus sign and a multiplication sign in the speed row, en dashes in
// the digits row.
QuorinShortcutsOverlay {
    objectName: "videoShortcutsOverlay"
    mediaStyle: true
    shortcutModel: [{
            category: qsTr("Playback"),
            shortcuts: [{ key: "Space", desc: qsTr("Play/pause") },
                { key: "k", desc: qsTr("Play/pause") },
                { key: qsTr("Media play/pause"), desc: qsTr("Play/pause") },
                { key: "< / >", desc: qsTr("Playback speed −/+ 0.25×") },
                { key: qsTr("Double-click center"), desc: qsTr("Enter/exit fullscreen") },
                { key: qsTr("Click center"), desc: qsTr("Play/pause (if controls visible)") }]
        }, {
            category: qsTr("Viewing"),
            shortcuts: [{ key: "I", desc: qsTr("Picture in picture") },
                { key: "F", desc: qsTr("Enter/exit fullscreen") },
                { key: "F11", desc: qsTr("Enter/exit fullscreen") },
                { key: "Escape", desc: qsTr("Hide controls, then exit fullscreen") },
                { key: qsTr("Fit / Fill"), desc: qsTr("Show all / crop edges without stretching") }]
        }, {
            category: qsTr("Navigation"),
            shortcuts: [{ key: "Left", desc: qsTr("Seek backward 5s") },
                { key: "Right", desc: qsTr("Seek forward 5s") },
                { key: "J / L", desc: qsTr("Seek backward/forward 10s") },
                { key: "0–9", desc: qsTr("Seek to 0–90%") },
                { key: "Home / End", desc: qsTr("Start/end when seek bar is focused") },
                { key: qsTr("Double-click left"), desc: qsTr("Seek backward 10s") },
                { key: qsTr("Double-click right"), desc: qsTr("Seek forward 10s") }]
        }, {
            category: qsTr("Volume"),
            shortcuts: [{ key: "Up", desc: qsTr("Volume up 5%") },
                { key: "Down", desc: qsTr("Volume down 5%") },
                { key: "m", desc: qsTr("Mute/unmute") }]
        }]
}
