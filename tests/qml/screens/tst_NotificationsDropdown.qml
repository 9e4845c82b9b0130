import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The bell's drop-down on the home page, over the real notifications controller and the fixture
// server: what it asks the server and when, its states, where a click leads (the course page, or
// the announcement dialog over the drop-down), the list's offset after a mark, relative times,
// its size, and server texts shown as plain text.
Item {
    id: root

    width: 1280
    height: 768

    readonly property string profilePath: "users/me?include=enrollments"
    readonly property string unreadPath: "notifications/unread-count"
    readonly property string allPath: "notifications?filter=all&page=1&limit=50"
    readonly property string unreadListPath: "notifications?filter=unread&page=1&limit=50"

    Component {
        id: hostComponent

        HomePageHost {}
    }

    Component {
        id: dropdownComponent

        NotificationsDropdown {}
    }

    // Rich text, which fetches the pictures it names: the engine's fetch of this one marks that
    // any picture the rows or the dialog named would have been asked for by now.
    Component {
        id: pictureBarrier

        Text {
            textFormat: Text.RichText
        }
    }

    TestCase {
        id: testCase

        name: "NotificationsDropdown"
        when: windowShown

        function init() {
            // Every warning fails but one, which Qt 6.4's animation timer gives on a loaded
            // machine: it stops its driver while only a Timer runs, and may ask to stop it again
            // once the last animation has gone, from a queued call that lands in whichever case
            // runs then. The second stop does nothing.
            failOnWarning(/^(?!QUnifiedTimer::stopAnimationDriver: driver is not running$)/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            Fixture.reset()
            Fixture.respond(root.profilePath, 200, { id: "u-1", fullName: "Sara Omar", enrollments: [] })
            Fixture.respond(root.unreadPath, 200, { count: 0 })
            Fixture.respond(root.allPath, 200, { data: [] })
            Fixture.respond(root.unreadListPath, 200, { data: [] })
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
        }

        function cleanup() {
            NotificationsController.isFilterUnread = false
            tryCompare(Theme, "activeDialogs", 0, 60000)
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        // A notification as the server lists it; an announcement of the system unless told.
        function notification(id, fields) {
            return Object.assign({
                id: id,
                isRead: false,
                title: "Title " + id,
                body: "Body " + id,
                entityType: "SYSTEM",
                createdAt: new Date(Date.now() - 5 * 60000).toISOString()
            }, fields || {})
        }

        function serve(list, unreadCount) {
            Fixture.respond(root.allPath, 200, { data: list })
            Fixture.respond(root.unreadListPath, 200, { data: list.filter(each => !each.isRead) })
            Fixture.respond(root.unreadPath, 200, { count: unreadCount === undefined
                                                           ? list.filter(each => !each.isRead).length : unreadCount })
        }

        function makeHome(width, height) {
            const host = createTemporaryObject(hostComponent, root, { width: width || 1280, height: height || 768 })
            verify(host)
            tryVerify(() => host.page && host.page.objectName === "homePage", 60000)
            tryCompare(host.stack, "busy", false, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            return host
        }

        function dropdownOf(host) {
            return named(host.page, "notificationsDropdown")
        }

        // Opens the drop-down from the bell and waits for the list it asked for. The opening's
        // request has reached the server before the loading is awaited: with an earlier fetch
        // still out, the loading ends at the first answer, and the opening's request could land
        // in a later request log.
        function openDropdown(host, rows) {
            const dropdown = dropdownOf(host)
            const listRequests = () => Fixture.requestCount(root.allPath) + Fixture.requestCount(root.unreadListPath)
            const before = listRequests()
            mouseClick(named(host.page, "notificationsButton"))
            tryCompare(dropdown, "opened", true, 60000)
            tryVerify(() => listRequests() > before, 60000, "the opening's request")
            tryCompare(NotificationsController, "isLoading", false, 60000)
            if (rows !== undefined)
                tryCompare(named(dropdown.contentItem, "notificationList"), "count", rows, 60000)
            return dropdown
        }

        function closeDropdown(dropdown) {
            dropdown.close()
            tryCompare(dropdown, "visible", false, 60000)
        }

        function requestsTo(path) {
            verify(Fixture.settle())
            return Fixture.requests(path)
        }

        function rowPointer(dropdown, id) {
            return named(dropdown.contentItem, "notificationRowPointer-" + id)
        }

        function dialogOf(host) {
            return named(host.page, "announcementDialog")
        }

        function test_eachOpeningFetchesTheList() {
            const host = makeHome()
            Fixture.clearRequests()
            const dropdown = openDropdown(host)
            compare(requestsTo(root.allPath).length, 1)
            compare(requestsTo(root.allPath)[0].method, "GET")
            closeDropdown(dropdown)
            compare(requestsTo(root.allPath).length, 1, "closing asks nothing")
            openDropdown(host)
            compare(requestsTo(root.allPath).length, 2)
            closeDropdown(dropdown)
        }

        function test_unreadFilterFetchesOnce() {
            serve([notification("n1"), notification("n2", { isRead: true })])
            const host = makeHome()
            const dropdown = openDropdown(host, 2)
            const all = named(dropdown.contentItem, "notificationsFilterAll")
            const unread = named(dropdown.contentItem, "notificationsFilterUnread")
            tryCompare(unread, "text", "Unread (1)", 60000)
            verify(!all.isOutline)
            verify(unread.isOutline)
            Fixture.clearRequests()
            mouseClick(unread)
            tryCompare(named(dropdown.contentItem, "notificationList"), "count", 1, 60000)
            verify(all.isOutline)
            verify(!unread.isOutline)
            compare(requestsTo(root.unreadListPath).length, 1)
            mouseClick(unread)
            compare(requestsTo(root.unreadListPath).length, 1, "the filter already set asks nothing")
            compare(requestsTo(root.allPath).length, 0)
            mouseClick(all)
            tryCompare(named(dropdown.contentItem, "notificationList"), "count", 2, 60000)
            compare(requestsTo(root.allPath).length, 1)
            closeDropdown(dropdown)
        }

        function test_rowClickMarksUnreadOnly() {
            serve([notification("n1"), notification("n2", { isRead: true })])
            const host = makeHome()
            const dropdown = openDropdown(host, 2)
            const dialog = dialogOf(host)
            verify(named(dropdown.contentItem, "notificationUnreadDot-n1").visible)
            verify(named(dropdown.contentItem, "notificationTitle-n1").font.bold)
            Fixture.clearRequests()
            mouseClick(rowPointer(dropdown, "n1"))
            tryCompare(dialog, "opened", true, 60000)
            const marks = requestsTo("notifications/n1/read")
            compare(marks.length, 1)
            compare(marks[0].method, "PATCH")
            compare(marks[0].body, {})
            verify(!named(dropdown.contentItem, "notificationUnreadDot-n1").visible, "the row turns read")
            verify(!named(dropdown.contentItem, "notificationTitle-n1").font.bold)
            mouseClick(named(dialog.footer, "quorinDialogConfirmButton"))
            tryCompare(dialog, "visible", false, 60000)

            mouseClick(rowPointer(dropdown, "n2"))
            tryCompare(dialog, "opened", true, 60000)
            const sent = requestsTo("").filter(request => request.method !== "GET")
            compare(sent.length, 1, "a read row sends nothing")
            mouseClick(named(dialog.footer, "quorinDialogConfirmButton"))
            tryCompare(dialog, "visible", false, 60000)
            closeDropdown(dropdown)
        }

        function test_markAllRead() {
            serve([notification("n1"), notification("n2"), notification("n3", { isRead: true })])
            const host = makeHome()
            const dropdown = openDropdown(host, 3)
            const markAll = named(dropdown.contentItem, "notificationsMarkAllRead")
            tryCompare(markAll, "visible", true, 60000)
            tryCompare(named(host.page, "notificationsBadgeLabel"), "text", "2", 60000)
            // The server's lists and polled count agree from now on.
            serve(["n1", "n2", "n3"].map(id => notification(id, { isRead: true })))
            Fixture.clearRequests()
            mouseClick(named(dropdown.contentItem, "notificationsMarkAllReadArea"))
            // The fixture's settling waits for requests it has seen; this one is sent a turn later.
            tryVerify(() => Fixture.requests("notifications/read-all").length > 0, 60000)
            const posts = requestsTo("notifications/read-all")
            compare(posts.length, 1)
            compare(posts[0].method, "POST")
            compare(posts[0].body, {})
            compare(named(dropdown.contentItem, "notificationList").count, 3, "the rows stay")
            for (const id of ["n1", "n2", "n3"])
                verify(!named(dropdown.contentItem, "notificationUnreadDot-" + id).visible)
            // A poll answered before the server's count changed may still come in.
            tryCompare(markAll, "visible", false, 60000)
            tryCompare(named(dropdown.contentItem, "notificationsFilterUnread"), "text", "Unread", 60000)
            tryCompare(named(host.page, "notificationsBadge"), "visible", false, 60000)
            closeDropdown(dropdown)
        }

        // From the first frame of the opening, through its animation, to the answer, the list
        // shows that it loads; only the answer can say that there is nothing.
        function test_loadingAndEmptyStates_data() {
            return [{ tag: "animations off", speed: 0 }, { tag: "animations on", speed: 1 }]
        }

        function test_loadingAndEmptyStates(data) {
            SettingsController.animationSpeedMultiplier = data.speed
            const host = makeHome()
            Fixture.script(root.allPath, [{ status: 200, body: { data: [] }, held: true }])
            const dropdown = dropdownOf(host)
            const spinner = named(dropdown.contentItem, "notificationLoadingSpinner")
            const empty = named(dropdown.contentItem, "notificationsEmptyText")
            let saidEmpty = false
            const watchEmpty = () => { saidEmpty = saidEmpty || empty.visible }
            empty.visibleChanged.connect(watchEmpty)
            mouseClick(named(host.page, "notificationsButton"))
            verify(dropdown.visible, "the drop-down shows at once")
            verify(spinner.visible, "the spinner shows from the first frame")
            tryCompare(dropdown, "opened", true, 60000)
            verify(spinner.visible, "and after the opening")
            tryVerify(() => Fixture.requests(root.allPath).length > 0, 60000, "the held request")
            verify(spinner.visible, "while the answer is held")
            empty.visibleChanged.disconnect(watchEmpty)
            verify(!saidEmpty, "the empty text never showed before the answer")
            SettingsController.animationSpeedMultiplier = 0
            Fixture.release(root.allPath)
            tryCompare(empty, "visible", true, 60000)
            verify(!spinner.visible)
            compare(empty.text, "No notifications yet")
            mouseClick(named(dropdown.contentItem, "notificationsFilterUnread"))
            tryCompare(NotificationsController, "isLoading", false, 60000)
            tryCompare(empty, "text", "🎉 All caught up!", 60000)
            verify(empty.visible)
            closeDropdown(dropdown)
        }

        readonly property string serverFailed: "The server could not complete the request (error 503). Please try again later."
        readonly property string unreachable: "The server could not be reached. Check your internet connection and try again."
        readonly property string unreadable: "The server sent an answer this version cannot read."
        readonly property string notLoaded: "Your notifications could not be loaded."
        readonly property string notRefreshed: "Your notifications could not be refreshed. This list may be out of date."

        // Notes whether the drop-down ever says that there is nothing, until stop() is called.
        function watchNothingThere(dropdown) {
            const empty = named(dropdown.contentItem, "notificationsEmptyText")
            const watch = { said: empty.visible }
            watch.note = () => { watch.said = watch.said || empty.visible }
            watch.stop = () => empty.visibleChanged.disconnect(watch.note)
            empty.visibleChanged.connect(watch.note)
            return watch
        }

        // The controller is the engine's, so a list an earlier case loaded is still held: an empty
        // one is fetched in its place, with init's answer.
        function emptyTheList() {
            NotificationsController.fetchNotifications()
            tryCompare(NotificationsController, "isLoading", false, 60000)
            compare(NotificationsController.notifications.length, 0)
            compare(NotificationsController.listFailure.code, "")
        }

        function failureNotice(dropdown) {
            return named(dropdown.contentItem, "notificationsListFailure")
        }

        function retryButton(dropdown) {
            const button = named(failureNotice(dropdown), "noticeActionButton")
            verify(button.visible)
            compare(button.text, "Try again")
            return button
        }

        // The list could not be fetched: the drop-down says so beside the count that did come, and
        // trying again asks once, showing that it loads until the answer.
        function test_failedListSaysSo_data() {
            return [
                { tag: "503", answer: { status: 503, body: "" }, message: testCase.serverFailed },
                { tag: "dropped connection", answer: { drop: true }, message: testCase.unreachable },
                { tag: "not JSON", answer: { status: 200, body: "<html>Bad gateway</html>" },
                  message: testCase.unreadable }
            ]
        }

        function test_failedListSaysSo(data) {
            Fixture.respond(root.unreadPath, 200, { count: 3 })
            const host = makeHome()
            emptyTheList()
            Fixture.script(root.allPath, [data.answer])
            tryCompare(named(host.page, "notificationsBadgeLabel"), "text", "3", 60000)
            const dropdown = dropdownOf(host)
            const watch = watchNothingThere(dropdown)
            openDropdown(host)
            const notice = failureNotice(dropdown)
            tryCompare(notice, "visible", true, 60000)
            compare(named(notice, "noticeTitle").text, testCase.notLoaded)
            compare(notice.message, data.message)
            compare(notice.severity, "error")
            verify(!named(dropdown.contentItem, "notificationLoadingSpinner").visible)
            verify(!named(dropdown.contentItem, "notificationList").visible)
            compare(named(dropdown.contentItem, "notificationsFilterUnread").text, "Unread (3)")
            compare(named(host.page, "notificationsBadgeLabel").text, "3")

            // Trying again: one request, the spinner until its answer, then the empty list's words.
            Fixture.script(root.allPath, [{ status: 200, body: { data: [] }, held: true }])
            verify(Fixture.settle())
            Fixture.clearRequests()
            mouseClick(retryButton(dropdown))
            verify(!notice.visible)
            verify(named(dropdown.contentItem, "notificationLoadingSpinner").visible)
            tryVerify(() => Fixture.requests(root.allPath).length > 0, 60000, "the retry")
            watch.stop()
            verify(!watch.said, "never said that there is nothing")
            Fixture.release(root.allPath)
            const empty = named(dropdown.contentItem, "notificationsEmptyText")
            tryCompare(empty, "visible", true, 60000)
            compare(empty.text, "No notifications yet")
            verify(!notice.visible)
            compare(requestsTo(root.allPath).length, 1)
            closeDropdown(dropdown)
        }

        // Asked again and failing again: the notice comes back, each try asking once.
        function test_retryFailsAgain() {
            Fixture.respond(root.unreadPath, 200, { count: 2 })
            const host = makeHome()
            emptyTheList()
            Fixture.respond(root.allPath, 503, "")
            const dropdown = openDropdown(host)
            const notice = failureNotice(dropdown)
            tryCompare(notice, "visible", true, 60000)
            const watch = watchNothingThere(dropdown)
            for (let attempt = 1; attempt <= 2; ++attempt) {
                Fixture.script(root.allPath, [{ status: 503, body: { message: "Down " + attempt }, held: true }])
                verify(Fixture.settle())
                Fixture.clearRequests()
                mouseClick(retryButton(dropdown))
                verify(named(dropdown.contentItem, "notificationLoadingSpinner").visible)
                verify(!notice.visible)
                tryVerify(() => Fixture.requests(root.allPath).length > 0, 60000)
                Fixture.release(root.allPath)
                tryCompare(notice, "visible", true, 60000)
                compare(notice.message, "Down " + attempt)
                compare(requestsTo(root.allPath).length, 1, "attempt " + attempt)
            }
            watch.stop()
            verify(!watch.said)
            closeDropdown(dropdown)
        }

        // Each tab says what its own answer said: a failed list, or a list that really is empty.
        function test_eachTabReadsItsOwnState() {
            const host = makeHome()
            emptyTheList()
            Fixture.respond(root.allPath, 503, "")
            const dropdown = openDropdown(host)
            const notice = failureNotice(dropdown)
            const empty = named(dropdown.contentItem, "notificationsEmptyText")
            tryCompare(notice, "visible", true, 60000)
            compare(named(notice, "noticeTitle").text, testCase.notLoaded)
            verify(!empty.visible)

            mouseClick(named(dropdown.contentItem, "notificationsFilterUnread"))
            tryCompare(NotificationsController, "isLoading", false, 60000)
            tryCompare(empty, "visible", true, 60000)
            compare(empty.text, "🎉 All caught up!")
            verify(!notice.visible)

            // Now the unread list fails and the whole one comes.
            Fixture.respond(root.unreadListPath, 503, "")
            Fixture.respond(root.allPath, 200, { data: [notification("n1")] })
            mouseClick(named(dropdown.contentItem, "notificationsFilterAll"))
            tryCompare(named(dropdown.contentItem, "notificationList"), "count", 1, 60000)
            tryCompare(NotificationsController, "isLoading", false, 60000)
            verify(!notice.visible)
            verify(!empty.visible)

            // The rows of the whole list are not the unread tab's: they go, and the tab says it failed.
            const watch = watchNothingThere(dropdown)
            mouseClick(named(dropdown.contentItem, "notificationsFilterUnread"))
            tryCompare(notice, "visible", true, 60000)
            tryCompare(NotificationsController, "isLoading", false, 60000)
            compare(named(dropdown.contentItem, "notificationList").count, 0)
            compare(named(notice, "noticeTitle").text, testCase.notLoaded)
            watch.stop()
            verify(!watch.said)
            closeDropdown(dropdown)
        }

        // A list shown before stays when a later fetch fails, with a word that it may be out of
        // date; trying again brings the new list and the word goes.
        function test_failureAfterAListKeepsTheRows() {
            serve([notification("n1"), notification("n2", { isRead: true })])
            const host = makeHome()
            const dropdown = openDropdown(host, 2)
            closeDropdown(dropdown)
            Fixture.respond(root.allPath, 503, "")
            openDropdown(host)
            const notice = failureNotice(dropdown)
            const list = named(dropdown.contentItem, "notificationList")
            tryCompare(notice, "visible", true, 60000)
            compare(named(notice, "noticeTitle").text, testCase.notRefreshed)
            compare(notice.severity, "warning")
            compare(list.count, 2)
            verify(list.visible)
            verify(list.y >= notice.y + notice.height, "the rows start below the notice")
            verify(!named(dropdown.contentItem, "notificationsEmptyText").visible)

            serve([notification("n3")])
            verify(Fixture.settle())
            Fixture.clearRequests()
            mouseClick(retryButton(dropdown))
            tryCompare(list, "count", 1, 60000)
            tryCompare(NotificationsController, "isLoading", false, 60000)
            verify(!notice.visible)
            compare(list.y, 0)
            verify(findChild(list, "notificationRow-n3"))
            compare(requestsTo(root.allPath).length, 1)
            closeDropdown(dropdown)
        }

        // The failure in Arabic, and the words of the empty list unchanged beside it.
        function test_failureInArabic() {
            const host = makeHome()
            emptyTheList()
            Fixture.respond(root.allPath, 503, "")
            const dropdown = openDropdown(host)
            const notice = failureNotice(dropdown)
            tryCompare(notice, "visible", true, 60000)
            SettingsController.language = "ar"
            const title = named(notice, "noticeTitle").text
            const retry = named(notice, "noticeActionButton").text
            SettingsController.language = "en"
            verify(/[\u0600-\u06FF]/.test(title), title)
            verify(/[\u0600-\u06FF]/.test(retry), retry)
            closeDropdown(dropdown)
        }

        function test_reloadKeepsTheRows() {
            serve([notification("n1")])
            const host = makeHome()
            const dropdown = openDropdown(host, 1)
            closeDropdown(dropdown)
            Fixture.script(root.allPath, [{ status: 200, body: { data: [notification("n1")] }, held: true }])
            mouseClick(named(host.page, "notificationsButton"))
            tryCompare(NotificationsController, "isLoading", true, 60000)
            const list = named(dropdown.contentItem, "notificationList")
            compare(list.count, 1)
            verify(list.visible)
            verify(!named(dropdown.contentItem, "notificationLoadingSpinner").visible)
            Fixture.release(root.allPath)
            tryCompare(NotificationsController, "isLoading", false, 60000)
            closeDropdown(dropdown)
        }

        function test_signedOutOpeningSendsNothing_data() {
            return [{ tag: "after a list", failed: false }, { tag: "after a failed list", failed: true }]
        }

        function test_signedOutOpeningSendsNothing(data) {
            const host = makeHome()
            emptyTheList()
            if (data.failed)
                Fixture.respond(root.allPath, 503, "")
            const before = openDropdown(host)
            compare(failureNotice(before).visible, data.failed)
            closeDropdown(before)
            NetworkManager.logout()
            tryCompare(NetworkManager, "isAuthenticated", false, 60000)
            // The shell replaces the signed-out pages with the sign-in page; the drop-down of the
            // page created before is still there to open.
            const dropdown = createTemporaryObject(dropdownComponent, root)
            verify(dropdown)
            // What the home page asked for while signed in (its unread count) reaches the server
            // before the log is cleared, however slowly it travels.
            verify(Fixture.settle())
            Fixture.clearRequests()
            dropdown.open()
            tryCompare(dropdown, "opened", true, 60000)
            verify(!NotificationsController.isLoading)
            compare(requestsTo("").filter(request => request.path.startsWith("notifications")).length, 0)
            verify(!named(dropdown.contentItem, "notificationLoadingSpinner").visible)
            verify(named(dropdown.contentItem, "notificationsEmptyText").visible)
            verify(!failureNotice(dropdown).visible, "a sign-out forgets the failed list")
            closeDropdown(dropdown)
            TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
        }

        function test_navigableRowOpensTheCourse() {
            serve([notification("n1", { entityType: "lesson", entityId: "r-9",
                                        metadata: { courseId: "c-1", sectionId: "s-1" } })])
            const host = makeHome()
            const dropdown = openDropdown(host, 1)
            let openedAtNavigation = null
            const note = () => openedAtNavigation = dropdown.visible && dropdown.opened
            dropdown.navigateToTarget.connect(note)
            mouseClick(rowPointer(dropdown, "n1"))
            dropdown.navigateToTarget.disconnect(note)
            compare(openedAtNavigation, false, "the drop-down closes first")
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            const course = host.stack.currentItem
            compare(course.objectName, "coursePage")
            compare([course.courseId, course.initialSectionId, course.initialResourceId], ["c-1", "s-1", "r-9"])
            verify(!dropdown.visible)
            compare(requestsTo("notifications/n1/read").length, 1)
        }

        function test_announcementOpensTheDialogOverTheDropdown_data() {
            return [
                { tag: "a course alone, another type", fields: { entityType: "COURSE_UPDATE", metadata: { courseId: "c-1" } } },
                { tag: "a resource without a course", fields: { entityType: "LESSON", metadata: { resourceId: "r-1" } } },
                { tag: "no type", fields: { entityType: "", metadata: { courseId: "c-1" } } }
            ]
        }

        function test_announcementOpensTheDialogOverTheDropdown(data) {
            const createdAt = new Date(Date.now() - 3 * 3600000).toISOString()
            serve([notification("n1", Object.assign({ title: "Exams", body: "Next week.", createdAt: createdAt },
                                                     data.fields))])
            const host = makeHome()
            const dropdown = openDropdown(host, 1)
            mouseClick(rowPointer(dropdown, "n1"))
            const dialog = dialogOf(host)
            tryCompare(dialog, "opened", true, 60000)
            compare([dialog.titleText, dialog.bodyText, dialog.dateText], ["Exams", "Next week.", "3h ago"])
            verify(dropdown.visible, "the drop-down stays open beneath")
            compare(Theme.activeDialogs, 2)
            // Where the two overlap, the dialog is the one on top.
            const overlay = root.Overlay.overlay
            const dialogItem = dialog.background.parent
            const dropdownItem = dropdown.background.parent
            const left = Math.max(dialogItem.x, dropdownItem.x)
            const top = Math.max(dialogItem.y, dropdownItem.y)
            verify(left < Math.min(dialogItem.x + dialogItem.width, dropdownItem.x + dropdownItem.width), "they overlap")
            compare(overlay.childAt(left + 2, top + 2), dialogItem)
            compare(host.stack.depth, 1)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false, 60000)
            verify(dropdown.opened)
            compare(Theme.activeDialogs, 1)
            closeDropdown(dropdown)
            compare(Theme.activeDialogs, 0)
        }

        function test_unreadAnnouncementRemovedUnderTheUnreadFilter() {
            serve([notification("n1", { title: "Exams", body: "Next week." }), notification("n2")])
            const host = makeHome()
            const dropdown = openDropdown(host, 2)
            mouseClick(named(dropdown.contentItem, "notificationsFilterUnread"))
            tryCompare(NotificationsController, "isLoading", false, 60000)
            const list = named(dropdown.contentItem, "notificationList")
            tryCompare(list, "count", 2, 60000)
            mouseClick(rowPointer(dropdown, "n1"))
            const dialog = dialogOf(host)
            tryCompare(dialog, "opened", true, 60000)
            compare(list.count, 1, "the row is gone")
            compare(named(dialog.contentItem, "announcementTitle").text, "Exams")
            compare(named(dialog.contentItem, "announcementBody").text, "Next week.")
            compare(named(dialog.contentItem, "announcementDate").text, "5m ago")
            mouseClick(named(dialog.footer, "quorinDialogConfirmButton"))
            tryCompare(dialog, "visible", false, 60000)
            closeDropdown(dropdown)
        }

        // Row 40 of 50 marked read: the list comes back where it was, or at its new end when the
        // mark took the row away.
        function test_markingKeepsTheOffset_data() {
            return [{ tag: "all", unreadFilter: false }, { tag: "unread", unreadFilter: true }]
        }

        function test_markingKeepsTheOffset(data) {
            const list = []
            for (let index = 1; index <= 50; ++index)
                list.push(notification("n" + index))
            serve(list)
            const host = makeHome()
            const dropdown = openDropdown(host, 50)
            if (data.unreadFilter) {
                mouseClick(named(dropdown.contentItem, "notificationsFilterUnread"))
                tryCompare(NotificationsController, "isLoading", false, 60000)
            }
            const view = named(dropdown.contentItem, "notificationList")
            tryCompare(view, "count", 50, 60000)
            if (data.unreadFilter) {
                view.positionViewAtEnd()
            } else {
                view.positionViewAtIndex(39, ListView.Beginning)
            }
            const offset = view.contentY
            verify(offset > 0)
            const target = data.unreadFilter ? "n50" : "n40"
            tryVerify(() => findChild(view, "notificationRowPointer-" + target) !== null, 60000)
            mouseClick(rowPointer(dropdown, target))
            tryCompare(dialogOf(host), "opened", true, 60000)
            if (data.unreadFilter) {
                compare(view.count, 49)
                tryCompare(view, "contentY", view.contentHeight - view.height, 60000)
                verify(view.contentY < offset)
            } else {
                tryCompare(view, "contentY", offset, 60000)
            }
            keyClick(Qt.Key_Escape)
            tryCompare(dialogOf(host), "visible", false, 60000)
            closeDropdown(dropdown)
        }

        function test_formatTime_data() {
            const second = 1000
            const minute = 60 * second
            const hour = 60 * minute
            return [
                { tag: "30 s ahead", ago: -30 * second, text: "Just now" },
                { tag: "59 s", ago: 59 * second, text: "Just now" },
                { tag: "60 s", ago: minute, text: "1m ago" },
                { tag: "59 min 59 s", ago: 59 * minute + 59 * second, text: "59m ago" },
                { tag: "60 min", ago: hour, text: "1h ago" },
                { tag: "23 h 59 min", ago: 23 * hour + 59 * minute, text: "23h ago" },
                { tag: "24 h", ago: 24 * hour, date: true }
            ]
        }

        function test_formatTime(data) {
            const host = makeHome()
            const dropdown = dropdownOf(host)
            const when = new Date(Date.now() - data.ago)
            compare(dropdown.formatTime(when.toISOString()), data.date ? DisplayFormat.date(when) : data.text)
        }

        function test_formatTimeOfNoDate() {
            const dropdown = dropdownOf(makeHome())
            for (const value of ["not a date", "", undefined, null])
                compare(dropdown.formatTime(value), "", String(value))
        }

        function test_size_data() {
            return [
                { tag: "400 x 500", width: 400, height: 500, dropdownWidth: 368, dropdownHeight: 468 },
                { tag: "1280 x 768", width: 1280, height: 768, dropdownWidth: 380, dropdownHeight: 480 }
            ]
        }

        function test_size(data) {
            const host = makeHome(data.width, data.height)
            const dropdown = openDropdown(host)
            compare(dropdown.width, data.dropdownWidth)
            compare(dropdown.height, data.dropdownHeight)
            closeDropdown(dropdown)
        }

        function test_homeDestroyedWithTheDropdownOpen() {
            const host = hostComponent.createObject(root, { width: 1280, height: 768 })
            tryVerify(() => host.page && host.page.objectName === "homePage", 60000)
            tryCompare(host.stack, "busy", false, 60000)
            openDropdown(host)
            compare(Theme.activeDialogs, 1)
            host.destroy()
            tryCompare(Theme, "activeDialogs", 0, 60000)
        }

        // A body with markup shows as written, in the row and in the dialog, and the picture it
        // names is never fetched.
        function test_serverTextsArePlain() {
            const body = "<b>x</b><img src=\"" + Fixture.url("/pixel.png") + "\">"
            serve([notification("n1", { title: "<i>Title</i>", body: body })])
            const host = makeHome()
            const dropdown = openDropdown(host, 1)
            compare(named(dropdown.contentItem, "notificationBody-n1").text, body)
            compare(named(dropdown.contentItem, "notificationBody-n1").textFormat, Text.PlainText)
            compare(named(dropdown.contentItem, "notificationTitle-n1").textFormat, Text.PlainText)
            mouseClick(rowPointer(dropdown, "n1"))
            const dialog = dialogOf(host)
            tryCompare(dialog, "opened", true, 60000)
            compare(named(dialog.contentItem, "announcementBody").text, body)
            waitForRendering(dialog.contentItem)
            Fixture.respond("/barrier.png", 404, "")
            ignoreWarning(/barrier\.png/)
            createTemporaryObject(pictureBarrier, root, { text: "<img src=\"" + Fixture.url("/barrier.png") + "\">" })
            tryVerify(() => Fixture.requests("/barrier.png").length > 0, 60000)
            // The refused picture's warning, before the test ends and its expectation with it.
            tryVerify(() => Fixture.messages().some(message => /barrier\.png/.test(message)), 60000)
            compare(requestsTo("/pixel.png").length, 0)
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "visible", false, 60000)
            closeDropdown(dropdown)
        }

        // An id decoded from the server's link reaches the course request as one path segment:
        // it cannot climb to another endpoint, and ".." sends no course request at all.
        function test_decodedIdStaysOneSegment_data() {
            return [
                { tag: "escaped slashes", segment: "x%2F..%2Fusers%2Fme", requested: "courses/x%2F..%2Fusers%2Fme",
                  courseId: "x/../users/me" },
                { tag: "escaped dots", segment: "%2E%2E", requested: "", courseId: ".." }
            ]
        }

        function test_decodedIdStaysOneSegment(data) {
            serve([notification("n1", { isRead: true, entityType: "COURSE",
                                        targetUrl: "https://app.example/courses/" + data.segment })])
            const host = makeHome()
            const dropdown = openDropdown(host, 1)
            Fixture.clearRequests()
            mouseClick(rowPointer(dropdown, "n1"))
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.currentItem.courseId, data.courseId)
            const paths = requestsTo("").map(request => request.path).filter(path => path !== root.unreadPath)
            if (data.requested === "") {
                compare(paths.filter(path => path.startsWith("courses")), [])
            } else {
                compare(paths.filter(path => path.startsWith("courses")), [data.requested])
            }
            compare(paths.filter(path => path.startsWith("users/me")), [])
            compare(paths.filter(path => path.startsWith("notifications/")), [], "a read row is not marked")
        }
    }
}
