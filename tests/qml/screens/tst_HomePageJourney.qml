import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The home page on the sample platform as the sample account meets it after signing in: the
// greeting and the badge, the vault moving into the overlay and back, the bell's drop-down, the
// settings page opened and left, a notification's course opened from the bell, the courses in their
// groups, and the rail of what was opened in a course. The second sample account meets a backend that is briefly down after each of its
// sign-ins. Last, the demo's path through the vault and the bell: downloads started on the sample
// course show in the vault, open, pause, resume and are repaired, and the notifications open the
// course or an announcement and are marked read.
Item {
    id: root

    width: 1200
    height: 768

    Component {
        id: hostComponent

        HomePageHost {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "HomePageJourney"
        when: windowShown

        function initTestCase() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
        }

        function init() {
            // A lecture opened from a course or the vault has its player say that no audio server
            // answers.
            // Besides the audio output's, the two warnings Qt's PDF module gives as it opens and closes a
            // document.
            failOnWarning(/^(?![\s\S]*Failed to connect: Connection refused|QFSFileEngine::open: No file name specified$|QCoreApplication::postEvent: Unexpected null receiver$)/)
        }

        // The cases after one that signed in with another account find the sample account again.
        function cleanup() {
            if (NetworkManager.loginMobileNumber === "+201012345678")
                return
            NetworkManager.logout()
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
        }

        // A tile makes its controls when a hand comes to it, as the pointer does before a click.
        function pointAt(item) {
            mouseMove(item, item.width / 2, item.height / 2)
            return item
        }

        function named(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        // Scrolls the home page's course column until the item shows, and returns it.
        function shown(page, item) {
            const view = named(page, "homeCourseScrollView").contentItem
            const top = item.mapToItem(view.contentItem, 0, 0).y
            view.contentY = Math.max(0, Math.min(top - 16, view.contentHeight - view.height))
            verify(TestSetup.waitForLayout(page), "the page is laid out")
            return item
        }

        function courseLoaded(course) {
            return !course.courseController.isLoading && course.displaySections.length > 0 && course.selectedTopId !== ""
                    && !course.restoringView && !course.initialPresentationPending && !course.resourceTransitionActive
        }

        // Opens a resource of the course page from its tile, scrolled into the list's view.
        function openTile(host, course, sectionId, resourceId) {
            const list = named(course, "resourceScroll")
            list.forceLayout()
            const row = named(course, "courseResourceRow-resource:" + sectionId + ":" + resourceId)
            if (row.y < list.contentY || row.y + row.height > list.contentY + list.height) {
                course.collapseHeader()
                verify(TestSetup.waitForLayout(course))
                list.contentY = Math.max(list.originY, Math.min(row.y, list.contentHeight - list.height))
            }
            tryVerify(() => !course.programmaticNavigation, 60000)
            verify(TestSetup.waitForLayout(course))
            mouseClick(named(row, "resourceListTilePointer"))
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem !== course": () => host.stack.currentItem !== course,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            return host.stack.currentItem
        }

        function backTo(host, page) {
            host.stack.pop()
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem === page": () => host.stack.currentItem === page,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
        }

        function railIds(page) {
            const list = named(page, "continueLearningList")
            list.forceLayout()
            const ids = []
            for (let index = 0; index < list.count; ++index)
                ids.push(list.itemAtIndex(index).resourceId)
            return ids
        }

        function test_signedInHome() {
            const host = createTemporaryObject(hostComponent, root)
            compare(TestSetup.unmetWithin({
                "host.page": () => host.page,
                "host.page.objectName === \"homePage\"": () => host.page.objectName === "homePage"
            }, 60000), "")
            const page = host.page
            const banner = named(page, "homeWelcomeBanner")
            tryCompare(named(banner, "homeWelcomeGreeting"), "text", banner.greeting() + ", Salma Adel", 60000)
            compare(named(banner, "homeWelcomeInitials").text, "SA")
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "3", 60000)
            verify(named(page, "notificationsBadge").visible)
            verify(!named(page, "homeProfileFailureBar").visible)

            // Wide enough for the drawer; narrower, the open vault moves over the courses.
            verify(page.vaultOpen)
            tryCompare(named(page, "homeWideVaultDrawer"), "width", page.vaultWidth, 60000)
            page.openVault()
            root.width = 800
            const overlay = named(page, "homeVaultDrawer")
            tryCompare(overlay, "opacity", 1, 60000)
            verify(!named(page, "homeCourseScrollView").visible)
            tryVerify(() => named(overlay, "vaultCloseButton").activeFocus, 60000)
            root.width = 1200
            tryCompare(overlay, "visible", false, 60000)
            verify(named(page, "homeCourseScrollView").visible)
            tryCompare(named(page, "homeWideVaultDrawer"), "width", page.vaultWidth, 60000)

            mouseClick(named(page, "notificationsButton"))
            const dropdown = named(page, "notificationsDropdown")
            tryCompare(dropdown, "opened", true, 60000)
            keyClick(Qt.Key_Escape)
            tryCompare(dropdown, "visible", false, 60000)
            tryCompare(Theme, "activeDialogs", 0, 60000)

            mouseClick(named(page, "settingsButton"))
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.currentItem.objectName, "profileSettingsPage")
            mouseClick(named(host.stack.currentItem, "settingsBackButton"))
            tryCompare(host.stack, "depth", 1, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.currentItem, page)
            verify(page.enabled)

            // A notification's course opens from the bell, at its target: the worked example that
            // names its lecture only by its link. It was read before, so the badge stays.
            verify(!findChild(page, "homeOpenNotificationTargetButton"), "the page holds no test button")
            const bell = openBell(page, 7)
            mouseClick(named(bell.contentItem, "notificationRowPointer-nt-4006"))
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            const course = host.stack.currentItem
            compare([course.courseId, course.initialSectionId, course.initialResourceId],
                    ["c-101", "s-103-1-1-1", "r-1022"])
            tryVerify(() => course.notificationHighlightResourceId === "r-1022", 60000)
            compare(named(page, "notificationsBadgeLabel").text, "3")
        }

        // The courses in their groups; a card opens its course, where a lecture, its notes and a
        // quiz are opened; back home they are on the rail, which reopens one and lets one go.
        function test_coursesAndTheRail() {
            LearningProgress.setUserId("journey-home")
            const host = createTemporaryObject(hostComponent, root)
            compare(TestSetup.unmetWithin({
                "host.page": () => host.page,
                "host.page.objectName === \"homePage\"": () => host.page.objectName === "homePage"
            }, 60000), "")
            const page = host.page
            tryCompare(UserIdentity, "loading", false, 60000)
            verify(!named(page, "homeContinueLearning").visible, "nothing opened yet")

            const groups = named(page, "homeCategoryGroups")
            tryCompare(groups, "count", 3, 60000)
            const layout = []
            for (let index = 0; index < groups.count; ++index) {
                const group = groups.itemAt(index).modelData
                layout.push(group.title + ": " + group.courses.map(record => record.courseId).join(", "))
                verify(group.framed)
            }
            compare(layout, ["Science: c-101, flaky, c-103", "Mathematics: c-102", "Ungrouped courses: c-104, c-105"])
            const physics = named(page, "courseCard-c-101")
            compare(physics.title, "Foundations of Physics")
            compare(physics.author, "Dr. Karim Nabil")
            compare(physics.institution, "Quorin Academy")
            compare(named(physics, "courseCardPercentage").text, "25%")
            compare(named(page, "courseCard-flaky").author, "Unknown author")
            compare(named(page, "courseCard-flaky").institution, "Quorin Academy")
            compare(named(named(page, "courseCard-c-104"), "courseCardPercentage").text, "42%")
            compare(String(named(named(page, "courseCard-c-104"), "courseCardImage").source),
                    "qrc:/qt/qml/Quorin/assets/logo.png")
            compare(named(named(page, "courseCard-c-105"), "courseCardPercentage").text, "42%")
            compare(named(page, "courseCard-c-105").author, "Unknown author")

            mouseClick(shown(page, physics))
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"coursePage\"": () => host.stack.currentItem.objectName === "coursePage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            const course = host.stack.currentItem
            compare(course.courseId, "c-101")
            tryVerify(() => courseLoaded(course), 60000)

            const player = openTile(host, course, "s-101", "r-1001")
            compare(player.objectName, "videoPlayerPage")
            backTo(host, course)
            compare(openTile(host, course, "s-101", "r-1002").objectName, "pdfViewerPage")
            backTo(host, course)
            compare(openTile(host, course, "s-101", "qz-205").quizId, "qz-205")
            backTo(host, course)
            mouseClick(named(course, "courseBreadcrumbHome"))
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem === page": () => host.stack.currentItem === page,
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")

            verify(named(page, "homeContinueLearning").visible)
            compare(railIds(page).sort(), ["qz-205", "r-1001", "r-1002"])
            const list = named(page, "continueLearningList")
            const notesCard = list.itemAtIndex(railIds(page).indexOf("r-1002"))
            compare(notesCard.title, "Lecture notes: motion")
            compare(notesCard.courseName, "Foundations of Physics")
            mouseClick(shown(page, notesCard))
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem.objectName === \"pdfViewerPage\"": () => host.stack.currentItem.objectName === "pdfViewerPage",
                "!host.stack.busy": () => !host.stack.busy
            }, 60000), "")
            compare(host.stack.currentItem.resourceId, "r-1002")
            verify(host.stack.currentItem.sourceUrl.endsWith("/media/pdf/lecture.pdf"))
            backTo(host, page)

            const lectureIndex = railIds(page).indexOf("r-1001")
            list.positionViewAtIndex(lectureIndex, ListView.Contain)
            const lectureCard = list.itemAtIndex(lectureIndex)
            mouseMove(lectureCard, lectureCard.width / 2, lectureCard.height / 2)
            tryVerify(() => lectureCard.pointerHovered, 60000)
            // It takes a click once it has faded in.
            tryCompare(named(lectureCard, "recentRemoveButton"), "opacity", 1, 60000)
            mouseClick(named(lectureCard, "recentRemoveButton"))
            compare(railIds(page).sort(), ["qz-205", "r-1002"])
            compare(host.stack.currentItem, page)
        }

        // Signs out from the page on show and back in through the sign-in form, as a user does;
        // returns the home page that follows.
        function signInAgain(host, number, password) {
            NetworkManager.logout()
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem": () => host.stack.currentItem,
                "host.stack.currentItem.objectName === \"loginPage\"": () => host.stack.currentItem.objectName === "loginPage"
            }, 60000), "")
            const login = host.stack.currentItem
            compare(TestSetup.unmetWithin({
                "login.currentForm": () => login.currentForm,
                "login.currentForm.objectName === \"loginForm\"": () => login.currentForm.objectName === "loginForm"
            }, 60000), "")
            tryCompare(named(login, "loginAuthStack"), "busy", false, 60000)
            named(login.currentForm, "loginPhone").text = number
            named(login.currentForm, "loginPassword").text = password
            mouseClick(named(login.currentForm, "loginBtn"))
            compare(TestSetup.unmetWithin({
                "host.stack.currentItem": () => host.stack.currentItem,
                "host.stack.currentItem.objectName === \"homePage\"": () => host.stack.currentItem.objectName === "homePage"
            }, 60000), "")
            tryCompare(host.stack, "busy", false, 60000)
            return host.stack.currentItem
        }

        function test_secondAccountMeetsABriefOutage() {
            const unavailable = "The server is temporarily unavailable. Courses could not be refreshed."
            const host = createTemporaryObject(hostComponent, root)
            compare(TestSetup.unmetWithin({
                "host.page": () => host.page,
                "host.page.objectName === \"homePage\"": () => host.page.objectName === "homePage"
            }, 60000), "")

            // The first sign-in: nothing saved yet, so the bar offers only Retry.
            let page = signInAgain(host, "01098765432", "quorin-retry")
            let bar = named(page, "homeProfileFailureBar")
            tryCompare(bar, "visible", true, 60000)
            compare(named(bar, "homeProfileFailureLabel").text, unavailable)
            compare(named(bar, "homeProfileFailureButton").text, "Retry")
            compare(UserIdentity.enrollments.length, 0)
            mouseClick(named(bar, "homeProfileFailureButton"))
            tryCompare(UserIdentity, "profileState", UserIdentity.Ready, 60000)
            verify(!bar.visible)
            verify(UserIdentity.enrollments.length > 0, "Retry brings the courses")
            const banner = named(page, "homeWelcomeBanner")
            compare(named(banner, "homeWelcomeGreeting").text, banner.greeting() + ", Omar Hany")
            const courses = UserIdentity.enrollments.length

            // Signing in again: the same failure, over the courses saved from before.
            page = signInAgain(host, "01098765432", "quorin-retry")
            bar = named(page, "homeProfileFailureBar")
            tryCompare(bar, "visible", true, 60000)
            compare(named(bar, "homeProfileFailureLabel").text, unavailable + " Showing saved course information.")
            compare(named(bar, "homeProfileFailureButton").text, "Retry")
            compare(UserIdentity.enrollments.length, courses)
            const savedBanner = named(page, "homeWelcomeBanner")
            compare(named(savedBanner, "homeWelcomeGreeting").text, savedBanner.greeting() + ", Omar Hany")
            compare(named(savedBanner, "homeWelcomeInitials").text, "OH")
            mouseClick(named(bar, "homeProfileFailureButton"))
            tryCompare(UserIdentity, "profileState", UserIdentity.Ready, 60000)
            verify(!bar.visible)

            // The sample account, whose courses these are not, finds none of them.
            page = signInAgain(host, "01012345678", "quorin-demo")
            const sampleBanner = named(page, "homeWelcomeBanner")
            tryCompare(named(sampleBanner, "homeWelcomeGreeting"), "text", sampleBanner.greeting() + ", Salma Adel", 60000)
            verify(!named(page, "homeProfileFailureBar").visible)
        }

        // A course page's tile, scrolled into view in the section that holds it.
        function courseTile(course, sectionId, resourceId) {
            if (course.selectedSectionId !== sectionId) {
                course.selectNode(course.outline.byId[sectionId])
                compare(TestSetup.unmetWithin({
                    "!course.programmaticNavigation": () => !course.programmaticNavigation,
                    "!course.resourceTransitionActive": () => !course.resourceTransitionActive
                }, 60000), "")
            }
            const list = named(course, "resourceScroll")
            list.forceLayout()
            const row = named(course, "courseResourceRow-resource:" + sectionId + ":" + resourceId)
            if (row.y < list.contentY || row.y + row.height > list.contentY + list.height) {
                course.collapseHeader()
                verify(TestSetup.waitForLayout(course))
                list.contentY = Math.max(list.originY, Math.min(row.y, list.contentHeight - list.height))
            }
            tryVerify(() => !course.programmaticNavigation, 60000)
            verify(TestSetup.waitForLayout(course))
            return row
        }

        // Clicks a tile's download button; with a quality to choose, picks the line at that index.
        function downloadFromCourse(course, sectionId, resourceId, qualityIndex) {
            const control = named(pointAt(courseTile(course, sectionId, resourceId)), "resourceDownloadAction")
            mouseClick(named(control, "downloadMainArea"))
            if (qualityIndex === undefined)
                return control
            const popup = named(course, "downloadQualityPopup")
            tryCompare(popup, "opened", true, 60000)
            const list = findChild(popup.contentItem, "downloadQualityList")
            tryVerify(() => findChild(list, "downloadQualityRow-" + qualityIndex) !== null, 60000)
            mouseClick(findChild(list, "downloadQualityRow-" + qualityIndex))
            tryCompare(popup, "visible", false, 60000)
            return control
        }

        function vaultState(vault, lectureId) {
            const row = findChild(vault, "vaultRow-" + lectureId)
            return row ? row.metadata : ""
        }

        function clickVaultRow(vault, lectureId) {
            const row = findChild(vault, "vaultRow-" + lectureId)
            verify(row, lectureId)
            mouseClick(row, row.width * 0.4, row.height / 2)
        }

        function openBell(page, rows) {
            mouseClick(named(page, "notificationsButton"))
            const dropdown = named(page, "notificationsDropdown")
            tryCompare(dropdown, "opened", true, 60000)
            tryCompare(named(dropdown.contentItem, "notificationList"), "count", rows, 60000)
            return dropdown
        }

        function test_vaultAndNotifications() {
            const host = createTemporaryObject(hostComponent, root)
            compare(TestSetup.unmetWithin({
                "host.page": () => host.page,
                "host.page.objectName === \"homePage\"": () => host.page.objectName === "homePage"
            }, 60000), "")
            const page = host.page
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "3", 60000)

            // The bell lists the notifications; the new lecture opens its course, highlighted.
            let dropdown = openBell(page, 7)
            mouseClick(named(dropdown.contentItem, "notificationRowPointer-nt-4004"))
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            const course = host.stack.currentItem
            compare([course.courseId, course.initialSectionId, course.initialResourceId], ["c-101", "s-101", "r-1001"])
            tryVerify(() => course.notificationHighlightResourceId === "r-1001", 60000)
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "2", 60000)
            tryVerify(() => !course.notificationNavigationActive, 60000)

            // Downloads started on the course: a PDF at once, a lecture paused half-way, and the
            // lecture that names only its master playlist, which ends damaged.
            downloadFromCourse(course, "s-101-1-1", "r-1004")
            tryVerify(() => DownloadManager.isDownloaded("r-1004"), 60000)
            TestSetup.setLectureMediaRate(16384)
            const lecture = downloadFromCourse(course, "s-101-1", "r-1003", 0)
            tryVerify(() => lecture.dlProgress > 0, 60000)
            mouseClick(named(pointAt(lecture), "downloadMainArea"))
            tryCompare(lecture, "dlState", DownloadActionControl.Paused, 60000)
            downloadFromCourse(course, "s-102", "r-1032", 0)
            tryVerify(() => DownloadManager.isDamaged("r-1032"), 60000)
            mouseClick(named(course, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 1, 60000)
            tryCompare(host.stack, "busy", false, 60000)

            // The vault lists them with their course.
            const vault = named(page, "homeWideVaultDrawer")
            tryCompare(vault, "width", page.vaultWidth, 60000)
            for (const lectureId of ["r-1003", "r-1004", "r-1032"])
                compare(findChild(vault, "vaultRow-" + lectureId).contextText, "Foundations of Physics")
            compare(vaultState(vault, "r-1004"), "Downloaded")
            compare(vaultState(vault, "r-1003"), "Paused")
            compare(vaultState(vault, "r-1032"), "Damaged — download again or remove")

            // The finished one opens offline.
            clickVaultRow(vault, "r-1004")
            tryCompare(host.stack, "depth", 2, 60000)
            tryCompare(host.stack, "busy", false, 60000)
            compare(host.stack.currentItem.objectName, "pdfViewerPage")
            compare(host.stack.currentItem.offlineResourceId, "r-1004")
            // Shown from the vault, it is left by its own back button.
            const documentPage = host.stack.currentItem
            tryCompare(documentPage, "documentState", 1, 60000)
            documentPage.revealControls()
            tryVerify(() => named(documentPage, "pdfBackButton").opacity === 1, 60000, "the back button shown")
            mouseClick(named(documentPage, "pdfBackButton"))
            tryCompare(host.stack, "depth", 1, 60000)
            tryCompare(host.stack, "busy", false, 60000)

            // The unfinished one resumes and pauses again.
            clickVaultRow(vault, "r-1003")
            tryVerify(() => vaultState(vault, "r-1003") === "Downloading...", 60000)
            clickVaultRow(vault, "r-1003")
            tryVerify(() => vaultState(vault, "r-1003") === "Paused", 60000)
            TestSetup.setLectureMediaRate(0)

            // The damaged one is repaired through the popup, from its master's qualities.
            clickVaultRow(vault, "r-1032")
            const popup = named(vault, "vaultRepairPopup")
            tryCompare(popup, "opened", true, 60000)
            compare(named(popup.contentItem, "downloadQualityHeader").text, "Download Circular motion")
            const qualities = named(popup.contentItem, "downloadQualityList")
            tryVerify(() => qualities.itemAtIndex(2) !== null, 60000)
            compare(named(qualities.itemAtIndex(0), "downloadQualitySize").text, "Size unavailable")
            mouseClick(qualities.itemAtIndex(0))
            tryCompare(popup, "visible", false, 60000)
            tryVerify(() => DownloadManager.isDownloaded("r-1032"), 60000, "the repaired lecture downloads")
            compare(vaultState(vault, "r-1032"), "Downloaded")
            verify(!named(vault, "vaultNotice").visible)

            // The announcement opens its dialog; marking read lowers the badge.
            dropdown = openBell(page, 7)
            mouseClick(named(dropdown.contentItem, "notificationRowPointer-nt-4007"))
            const dialog = named(page, "announcementDialog")
            tryCompare(dialog, "opened", true, 60000)
            compare(dialog.titleText, "Exam week timetable")
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "1", 60000)
            mouseClick(named(dialog.footer, "quorinDialogConfirmButton"))
            tryCompare(dialog, "visible", false, 60000)
            mouseClick(named(dropdown.contentItem, "notificationsMarkAllReadArea"))
            tryCompare(named(page, "notificationsBadge"), "visible", false, 60000)
            keyClick(Qt.Key_Escape)
            tryCompare(dropdown, "visible", false, 60000)
            tryCompare(Theme, "activeDialogs", 0, 60000)

            const lectureIds = DownloadManager.allDownloads.map(row => row.lectureId)
            for (const lectureId of lectureIds)
                DownloadManager.deleteDownload(lectureId)
        }
    }
}
