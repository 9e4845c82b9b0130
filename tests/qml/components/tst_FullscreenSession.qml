import QtQuick
import QtTest
import Quorin

Item {
    id: root

    // Holds the session a test destroys: the reference turns null once the object is gone.
    property QtObject destroyedProbe: null

    width: 400
    height: 300

    Component {
        id: windowComponent

        Window {
            width: 320
            height: 240
            visible: true
        }
    }

    Component {
        id: sessionComponent

        FullscreenSession {}
    }

    // A host without the show operations: the session writes its visibility. It notes each write
    // and whether the session was already active when it came.
    Component {
        id: plainHostComponent

        QtObject {
            property int visibility: Window.Windowed
            property int writes: 0
            property var activeAtWrites: []
            property QtObject session: null

            onVisibilityChanged: {
                writes += 1
                activeAtWrites.push(session ? session.active : null)
            }
        }
    }

    Component {
        id: barrierComponent

        QtObject {
            property bool passed: false

            Component.onCompleted: Qt.callLater(() => passed = true)
        }
    }

    TestCase {
        name: "FullscreenSession"
        when: windowShown

        function makeWindow(visibilityCall) {
            const window = createTemporaryObject(windowComponent, root)
            verify(window)
            tryCompare(window, "visibility", Window.Windowed, 60000)
            if (visibilityCall)
                window[visibilityCall]()
            return window
        }

        function makeSession(host) {
            const session = createTemporaryObject(sessionComponent, root, { hostWindow: host })
            verify(session)
            return session
        }

        function makePlainHost(visibility) {
            const host = createTemporaryObject(plainHostComponent, root, { visibility: visibility })
            verify(host)
            host.writes = 0
            host.activeAtWrites = []
            return host
        }

        // A turn of the event loop: whatever the window was asked before has arrived after it.
        function passTurn() {
            const barrier = createTemporaryObject(barrierComponent, root)
            tryVerify(() => barrier.passed, 60000)
        }

        function test_defaults() {
            const session = makeSession(null)
            compare(session.hostWindow, null)
            verify(!session.active)
            verify(!session.sessionActive)
            compare(session.previousVisibility, Window.Windowed)
        }

        function test_realWindowComesBackAsItWas_data() {
            return [
                { tag: "windowed", prepare: "", before: Window.Windowed },
                { tag: "maximized", prepare: "showMaximized", before: Window.Maximized },
                { tag: "already full screen", prepare: "showFullScreen", before: Window.FullScreen }
            ]
        }

        function test_realWindowComesBackAsItWas(row) {
            const window = makeWindow(row.prepare)
            tryCompare(window, "visibility", row.before, 60000)
            const session = makeSession(window)

            session.enter()
            verify(session.active, "active as the call returns")
            compare(session.previousVisibility, row.before)
            tryCompare(window, "visibility", Window.FullScreen, 60000)

            session.exit()
            verify(!session.active)
            tryCompare(window, "visibility", row.before, 60000)
            passTurn()
            compare(window.visibility, row.before)
        }

        function test_enterTwiceKeepsTheFirstCapture() {
            const window = makeWindow("")
            const session = makeSession(window)
            session.enter()
            tryCompare(window, "visibility", Window.FullScreen, 60000)
            session.enter()
            compare(session.previousVisibility, Window.Windowed)
            session.exit()
            tryCompare(window, "visibility", Window.Windowed, 60000)

            const host = makePlainHost(Window.Maximized)
            const plain = makeSession(host)
            plain.enter()
            plain.enter()
            compare(plain.previousVisibility, Window.Maximized)
            compare(host.writes, 1)
            plain.exit()
            compare(host.visibility, Window.Maximized)
            host.visibility = Window.FullScreen
            plain.exit()
            compare(host.visibility, Window.FullScreen, "two exits restore once")
            compare(host.writes, 3)
        }

        function test_writtenHostGetsItsVisibilityBack_data() {
            return [
                { tag: "windowed", visibility: Window.Windowed },
                { tag: "maximized", visibility: Window.Maximized },
                { tag: "minimized", visibility: Window.Minimized },
                { tag: "hidden", visibility: Window.Hidden },
                { tag: "automatic", visibility: Window.AutomaticVisibility }
            ]
        }

        function test_writtenHostGetsItsVisibilityBack(row) {
            const host = makePlainHost(row.visibility)
            const session = makeSession(host)
            host.session = session
            session.enter()
            compare(host.visibility, Window.FullScreen)
            session.exit()
            compare(host.visibility, row.visibility)
            compare(host.writes, 2)
            compare(host.activeAtWrites, [true, false], "the flag flips before the window is asked")
        }

        function test_withoutAWindow() {
            const session = makeSession(null)
            session.enter()
            verify(!session.active)

            const host = makePlainHost(Window.Minimized)
            session.hostWindow = host
            session.enter()
            verify(session.active)
            session.hostWindow = null
            session.exit()
            verify(session.active, "exit without a window keeps the session")
            session.toggle()
            verify(session.active, "toggle without a window keeps the session")
            compare(host.writes, 1)

            session.hostWindow = host
            session.toggle()
            verify(!session.active)
            compare(host.visibility, Window.Minimized)
        }

        // The system's own control took the window out of full screen: the next toggle only gives
        // back the captured state, the one after goes full screen again.
        function test_toggleAfterTheSystemLeftFullScreen() {
            const window = makeWindow("showMaximized")
            tryCompare(window, "visibility", Window.Maximized, 60000)
            const session = makeSession(window)
            session.toggle()
            verify(session.active)
            tryCompare(window, "visibility", Window.FullScreen, 60000)
            window.showNormal()
            tryCompare(window, "visibility", Window.Windowed, 60000)
            verify(session.active, "the session does not watch the window")

            session.toggle()
            verify(!session.active)
            tryCompare(window, "visibility", Window.Maximized, 60000)
            session.toggle()
            verify(session.active)
            tryCompare(window, "visibility", Window.FullScreen, 60000)
            session.toggle()
            tryCompare(window, "visibility", Window.Maximized, 60000)
        }

        function test_destruction_data() {
            return [
                { tag: "active", enter: true, writes: 2 },
                { tag: "inactive", enter: false, writes: 0 }
            ]
        }

        function test_destruction(row) {
            const host = makePlainHost(Window.Hidden)
            const session = sessionComponent.createObject(root, { hostWindow: host })
            if (row.enter)
                session.enter()
            root.destroyedProbe = session
            session.destroy()
            tryCompare(root, "destroyedProbe", null, 60000)
            compare(host.writes, row.writes)
            compare(host.visibility, Window.Hidden)
        }

        function test_destructionGivesARealWindowBack() {
            const window = makeWindow("")
            const session = sessionComponent.createObject(root, { hostWindow: window })
            session.enter()
            tryCompare(window, "visibility", Window.FullScreen, 60000)
            root.destroyedProbe = session
            session.destroy()
            tryCompare(root, "destroyedProbe", null, 60000)
            tryCompare(window, "visibility", Window.Windowed, 60000)
        }
    }
}
