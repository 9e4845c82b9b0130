import QtQuick

// Takes a page's window to full screen and gives it back as it was. It remembers only what it did
// itself and never watches the window: a window the system took out of full screen keeps the
// session active until the next exit, which then re-applies the visibility it captured.
QtObject {
    id: session

    property QtObject hostWindow: null
    // Flips inside enter() and exit(), before the window is asked: callers read it right after a
    // toggle to choose the icon of the new state.
    readonly property bool active: sessionActive
    property bool sessionActive: false
    property int previousVisibility: Window.Windowed

    // A Qt Quick window has all the show operations; any other host gets its visibility written.
    function offers(operation) {
        return typeof hostWindow[operation] === "function"
    }

    function enter() {
        if (sessionActive || hostWindow === null)
            return
        previousVisibility = hostWindow.visibility
        sessionActive = true
        if (offers("showFullScreen"))
            hostWindow.showFullScreen()
        else
            hostWindow.visibility = Window.FullScreen
    }

    // Without a window the session stays active, so that it can still give back the window it
    // took once one is set again.
    function exit() {
        if (!sessionActive || hostWindow === null)
            return
        sessionActive = false
        if (previousVisibility === Window.Maximized && offers("showMaximized"))
            hostWindow.showMaximized()
        else if (previousVisibility === Window.Windowed && offers("showNormal"))
            hostWindow.showNormal()
        else
            hostWindow.visibility = previousVisibility
    }

    function toggle() {
        if (sessionActive)
            exit()
        else
            enter()
    }

    Component.onDestruction: exit()
}
