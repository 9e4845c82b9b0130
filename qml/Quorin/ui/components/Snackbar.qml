pragma Singleton

import QtQml

// The transient messages of the interface: the entry on show and a short queue of waiting
// entries. Any QML code posts with show(); the one SnackbarHost of the window draws and times
// the entry on show. Two entries with the same message and severity never coexist, and the queue
// is never changed in place, so that everything bound to `pending` is told of each change.
//
// An entry posted with the duration `untilDismissed` stays until the user closes it, so a notice
// that a dialog covers is still there when the dialog closes. It never holds up the timed
// entries: one posted while it shows takes its place, and it comes back once none is waiting.
QtObject {
    id: snackbar

    readonly property int maximumQueued: 5
    readonly property int untilDismissed: -1
    // Entries {message, severity, actionText, actionId, duration}, oldest first.
    property var pending: []
    property var current: null

    readonly property bool visible: current !== null
    readonly property string message: current ? current.message : ""
    readonly property string severity: current ? current.severity : "info"
    readonly property string actionText: current ? current.actionText : ""
    readonly property string actionId: current ? current.actionId : ""
    readonly property int duration: current ? current.duration : 3000
    // Where the window's host draws the entry on show, in its window's coordinates; empty while
    // it draws none. A page's own notice at the top centre stands below it instead of under it.
    property rect shownArea: Qt.rect(0, 0, 0, 0)

    signal actionTriggered(string actionId)

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function durationOf(value) {
        if (value === untilDismissed)
            return untilDismissed
        const given = Number(value)
        // Absent, zero or not a number all mean the ordinary length.
        if (value === undefined || value === null || !isFinite(given) || given === 0)
            return 3000
        return Math.max(1000, Math.round(given))
    }

    function sameEntry(entry, message, severity) {
        return entry !== null && entry.message === message && entry.severity === severity
    }

    function isTimed(entry) {
        return entry.duration !== untilDismissed
    }

    // The queue with the entry added: when full, the oldest timed entry goes; an entry waiting
    // for its dismissal is never dropped while a timed one could be.
    function queuedWith(queue, entry, atFront) {
        const result = atFront ? [entry].concat(queue) : queue.concat([entry])
        if (result.length > maximumQueued) {
            const oldestTimed = result.findIndex(waiting => isTimed(waiting) && waiting !== entry)
            result.splice(oldestTimed >= 0 ? oldestTimed : 0, 1)
        }
        return result
    }

    function show(message, severity, actionText, actionId, duration) {
        const text = textOf(message).trim()
        if (text === "")
            return
        const givenSeverity = textOf(severity)
        const entry = {
            message: text,
            severity: givenSeverity === "" ? "info" : givenSeverity,
            actionText: textOf(actionText),
            actionId: textOf(actionId),
            duration: durationOf(duration)
        }
        if (sameEntry(current, entry.message, entry.severity))
            return
        if (pending.some(waiting => sameEntry(waiting, entry.message, entry.severity)))
            return
        if (current === null) {
            current = entry
            return
        }
        if (!isTimed(current) && isTimed(entry)) {
            // Steps aside, first in the queue.
            pending = queuedWith(pending, current, true)
            current = entry
            return
        }
        pending = queuedWith(pending, entry, false)
    }

    // What an entry says is now another message: the entry on show or waiting with the previous
    // message and the severity says it in its place, the rest of it as it was posted; when none is
    // there (it was closed, or never posted), the message is posted as show() posts it.
    function replace(previous, message, severity, actionText, actionId, duration) {
        const text = textOf(message).trim()
        if (text === "")
            return
        const old = textOf(previous).trim()
        const givenSeverity = textOf(severity) === "" ? "info" : textOf(severity)
        const replaced = entry => Object.assign({}, entry, { message: text })
        if (sameEntry(current, old, givenSeverity)) {
            current = replaced(current)
            return
        }
        const waiting = pending.findIndex(entry => sameEntry(entry, old, givenSeverity))
        if (waiting < 0) {
            show(message, severity, actionText, actionId, duration)
            return
        }
        const queue = pending.slice()
        queue[waiting] = replaced(queue[waiting])
        pending = queue
    }

    function dismiss() {
        const queue = pending.slice()
        // Timed entries first: one that waits for its dismissal would hold them up.
        const timed = queue.findIndex(isTimed)
        const next = queue.length > 0 ? queue.splice(timed >= 0 ? timed : 0, 1)[0] : null
        if (next === null && current === null)
            return
        // The queue moves before the entry, so that a reader woken by `current` sees the queue
        // without it.
        pending = queue
        current = next
    }

    function triggerAction() {
        if (current === null || current.actionId === "")
            return
        const id = current.actionId
        dismiss()
        actionTriggered(id)
    }

    function clear() {
        pending = []
        current = null
    }
}
