import QtQuick
import Quorin
import Quorin.Controllers

// Tells the student what the server answered to a quiz submission that no page showed, also when
// the answer came before the window stood. A sentence goes to the snackbar only while the window
// stands, and it counts as shown once the snackbar shows it: until then it waits in the outbox, for
// this window or the next one.
Item {
    id: announcements

    // The student can see the window's pages: they are loaded, the splash has gone and the window
    // is not minimised.
    required property bool windowStands

    function post() {
        if (!windowStands)
            return
        for (const announcement of QuizSubmissions.announcementsToShow())
            Snackbar.show(announcement.message, announcement.severity)
        confirmShowing()
    }

    // The entry on show is a sentence of the outbox: it has been shown.
    function confirmShowing() {
        if (!windowStands || !Snackbar.visible)
            return
        for (const announcement of QuizSubmissions.announcementsToShow()) {
            if (announcement.message === Snackbar.message && announcement.severity === Snackbar.severity)
                QuizSubmissions.announcementShown(announcement.id)
        }
    }

    visible: false
    onWindowStandsChanged: post()
    Component.onCompleted: post()

    Connections {
        target: QuizSubmissions

        function onAnnounced() {
            announcements.post()
        }
    }

    // A sentence the full queue dropped before its turn is posted again once the snackbar is free.
    Connections {
        target: Snackbar

        function onCurrentChanged() {
            if (Snackbar.visible)
                announcements.confirmShowing()
            else
                announcements.post()
        }
    }
}
