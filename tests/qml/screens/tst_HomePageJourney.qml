import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The home page on the sample platform as the sample account meets it after signing in: the
// greeting and the badge, the vault moving into the overlay and back, the bell's drop-down, and
// the settings page opened and left. The second sample account meets a backend that is briefly
// down after each of its sign-ins. Last, the demo's path through the vault and the bell:
// downloads started on the sample course show in the vault, open, pause, resume and are repaired,
// and the notifications open the course or an announcement and are marked read.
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
            // The player opened on a downloaded lecture finds no audio server here, and says so.
            failOnWarning(/^(?![\s\S]*Failed to connect: Connection refused)/)
        }

        // The cases after one that signed in with another account find the sample account again.
        function cleanup() {
            if (NetworkManager.loginMobileNumber === "+201012345678")
                return
            NetworkManager.logout()
            verify(TestSetup.signInAsSampleAccount(), "the sample account signs in")
        }

        function named(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        function test_signedInHome() {
            const host = createTemporaryObject(hostComponent, root)
            tryVerify(() => host.page && host.page.objectName === "homePage", 10000)
            const page = host.page
            const banner = named(page, "homeWelcomeBanner")
            tryCompare(named(banner, "homeWelcomeGreeting"), "text", banner.greeting() + ", Salma Adel", 20000)
            compare(named(banner, "homeWelcomeInitials").text, "SA")
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "3", 20000)
            verify(named(page, "notificationsBadge").visible)
            verify(!named(page, "homeProfileFailureBar").visible)

            // Wide enough for the drawer; narrower, the open vault moves over the courses.
            verify(page.vaultOpen)
            tryCompare(named(page, "homeWideVaultDrawer"), "width", page.vaultWidth)
            page.openVault()
            root.width = 800
            const overlay = named(page, "homeVaultDrawer")
            tryCompare(overlay, "opacity", 1)
            verify(!named(page, "homeCourseScrollView").visible)
            tryVerify(() => named(overlay, "vaultCloseButton").activeFocus, 2000)
            root.width = 1200
            tryCompare(overlay, "visible", false)
            verify(named(page, "homeCourseScrollView").visible)
            tryCompare(named(page, "homeWideVaultDrawer"), "width", page.vaultWidth)

            mouseClick(named(page, "notificationsButton"))
            const dropdown = named(page, "notificationsDropdown")
            tryCompare(dropdown, "opened", true)
            keyClick(Qt.Key_Escape)
            tryCompare(dropdown, "visible", false)
            tryCompare(Theme, "activeDialogs", 0)

            mouseClick(named(page, "settingsButton"))
            tryCompare(host.stack, "depth", 2)
            tryCompare(host.stack, "busy", false, 5000)
            compare(host.stack.currentItem.objectName, "profileSettingsPage")
            mouseClick(named(host.stack.currentItem, "settingsBackButton"))
            tryCompare(host.stack, "depth", 1)
            tryCompare(host.stack, "busy", false, 5000)
            compare(host.stack.currentItem, page)
            verify(page.enabled)

            // The stand-in of the newest notification opens the course at its target.
            mouseClick(named(page, "homeOpenNotificationTargetButton"))
            tryCompare(host.stack, "depth", 2)
            tryCompare(host.stack, "busy", false, 5000)
            const course = host.stack.currentItem
            compare([course.courseId, course.initialSectionId, course.initialResourceId], ["c-101", "s-101", "r-1001"])
            tryVerify(() => course.notificationHighlightResourceId === "r-1001", 20000)
        }

        // Signs out from the page on show and back in through the sign-in form, as a user does;
        // returns the home page that follows.
        function signInAgain(host, number, password) {
            NetworkManager.logout()
            tryVerify(() => host.stack.currentItem && host.stack.currentItem.objectName === "loginPage", 5000)
            const login = host.stack.currentItem
            tryVerify(() => login.currentForm && login.currentForm.objectName === "loginForm", 5000)
            tryCompare(named(login, "loginAuthStack"), "busy", false, 5000)
            named(login.currentForm, "loginPhone").text = number
            named(login.currentForm, "loginPassword").text = password
            mouseClick(named(login.currentForm, "loginBtn"))
            tryVerify(() => host.stack.currentItem && host.stack.currentItem.objectName === "homePage", 10000)
            tryCompare(host.stack, "busy", false, 5000)
            return host.stack.currentItem
        }

        function test_secondAccountMeetsABriefOutage() {
            const unavailable = "The server is temporarily unavailable. Courses could not be refreshed."
            const host = createTemporaryObject(hostComponent, root)
            tryVerify(() => host.page && host.page.objectName === "homePage", 10000)

            // The first sign-in: nothing saved yet, so the bar offers only Retry.
            let page = signInAgain(host, "01098765432", "quorin-retry")
            let bar = named(page, "homeProfileFailureBar")
            tryCompare(bar, "visible", true, 20000)
            compare(named(bar, "homeProfileFailureLabel").text, unavailable)
            compare(named(bar, "homeProfileFailureButton").text, "Retry")
            compare(UserIdentity.enrollments.length, 0)
            mouseClick(named(bar, "homeProfileFailureButton"))
            tryCompare(UserIdentity, "profileState", UserIdentity.Ready, 20000)
            verify(!bar.visible)
            verify(UserIdentity.enrollments.length > 0, "Retry brings the courses")
            const banner = named(page, "homeWelcomeBanner")
            compare(named(banner, "homeWelcomeGreeting").text, banner.greeting() + ", Omar Hany")
            const courses = UserIdentity.enrollments.length

            // Signing in again: the same failure, over the courses saved from before.
            page = signInAgain(host, "01098765432", "quorin-retry")
            bar = named(page, "homeProfileFailureBar")
            tryCompare(bar, "visible", true, 20000)
            compare(named(bar, "homeProfileFailureLabel").text, unavailable + " Showing saved course information.")
            compare(named(bar, "homeProfileFailureButton").text, "Retry")
            compare(UserIdentity.enrollments.length, courses)
            const savedBanner = named(page, "homeWelcomeBanner")
            compare(named(savedBanner, "homeWelcomeGreeting").text, savedBanner.greeting() + ", Omar Hany")
            compare(named(savedBanner, "homeWelcomeInitials").text, "OH")
            mouseClick(named(bar, "homeProfileFailureButton"))
            tryCompare(UserIdentity, "profileState", UserIdentity.Ready, 20000)
            verify(!bar.visible)

            // The sample account, whose courses these are not, finds none of them.
            page = signInAgain(host, "01012345678", "quorin-demo")
            const sampleBanner = named(page, "homeWelcomeBanner")
            tryCompare(named(sampleBanner, "homeWelcomeGreeting"), "text", sampleBanner.greeting() + ", Salma Adel", 20000)
            verify(!named(page, "homeProfileFailureBar").visible)
        }

        // A course page's tile, scrolled into view in the section that holds it.
        function courseTile(course, sectionId, resourceId) {
            if (course.selectedSectionId !== sectionId) {
                course.selectNode(course.outline.byId[sectionId])
                tryVerify(() => !course.programmaticNavigation && !course.resourceTransitionActive, 10000)
            }
            const list = named(course, "resourceScroll")
            list.forceLayout()
            const row = named(course, "courseResourceRow-resource:" + sectionId + ":" + resourceId)
            if (row.y < list.contentY || row.y + row.height > list.contentY + list.height) {
                course.collapseHeader()
                verify(TestSetup.waitForLayout(course))
                list.contentY = Math.max(list.originY, Math.min(row.y, list.contentHeight - list.height))
            }
            tryVerify(() => !course.programmaticNavigation)
            verify(TestSetup.waitForLayout(course))
            return row
        }

        // Clicks a tile's download button; with a quality to choose, picks the line at that index.
        function downloadFromCourse(course, sectionId, resourceId, qualityIndex) {
            const control = named(courseTile(course, sectionId, resourceId), "resourceDownloadAction")
            mouseClick(named(control, "downloadMainArea"))
            if (qualityIndex === undefined)
                return control
            const popup = named(course, "downloadQualityPopup")
            tryCompare(popup, "opened", true)
            const list = findChild(popup.contentItem, "downloadQualityList")
            tryVerify(() => findChild(list, "downloadQualityRow-" + qualityIndex) !== null)
            mouseClick(findChild(list, "downloadQualityRow-" + qualityIndex))
            tryCompare(popup, "visible", false)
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
            tryCompare(dropdown, "opened", true)
            tryCompare(named(dropdown.contentItem, "notificationList"), "count", rows, 20000)
            return dropdown
        }

        function test_vaultAndNotifications() {
            const host = createTemporaryObject(hostComponent, root)
            tryVerify(() => host.page && host.page.objectName === "homePage", 10000)
            const page = host.page
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "3", 20000)

            // The bell lists the notifications; the new lecture opens its course, highlighted.
            let dropdown = openBell(page, 7)
            mouseClick(named(dropdown.contentItem, "notificationRowPointer-nt-4004"))
            tryCompare(host.stack, "depth", 2)
            tryCompare(host.stack, "busy", false, 5000)
            const course = host.stack.currentItem
            compare([course.courseId, course.initialSectionId, course.initialResourceId], ["c-101", "s-101", "r-1001"])
            tryVerify(() => course.notificationHighlightResourceId === "r-1001", 20000)
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "2")
            tryVerify(() => !course.notificationNavigationActive, 20000)

            // Downloads started on the course: a PDF at once, a lecture paused half-way, and the
            // lecture that names only its master playlist, which ends damaged.
            downloadFromCourse(course, "s-101-1-1", "r-1004")
            tryVerify(() => DownloadManager.isDownloaded("r-1004"), 20000)
            TestSetup.setLectureMediaRate(16384)
            const lecture = downloadFromCourse(course, "s-101-1", "r-1003", 0)
            tryVerify(() => lecture.dlProgress > 0, 20000)
            mouseClick(named(lecture, "downloadMainArea"))
            tryCompare(lecture, "dlState", DownloadActionControl.Paused)
            downloadFromCourse(course, "s-102", "r-1032", 0)
            tryVerify(() => DownloadManager.isDamaged("r-1032"), 20000)
            mouseClick(named(course, "courseBreadcrumbHome"))
            tryCompare(host.stack, "depth", 1)
            tryCompare(host.stack, "busy", false, 5000)

            // The vault lists them with their course.
            const vault = named(page, "homeWideVaultDrawer")
            tryCompare(vault, "width", page.vaultWidth)
            for (const lectureId of ["r-1003", "r-1004", "r-1032"])
                compare(findChild(vault, "vaultRow-" + lectureId).contextText, "Foundations of Physics")
            compare(vaultState(vault, "r-1004"), "Downloaded")
            compare(vaultState(vault, "r-1003"), "Paused")
            compare(vaultState(vault, "r-1032"), "Damaged — download again or remove")

            // The finished one opens offline.
            clickVaultRow(vault, "r-1004")
            tryCompare(host.stack, "depth", 2)
            tryCompare(host.stack, "busy", false, 5000)
            compare(host.stack.currentItem.objectName, "pdfViewerPage")
            compare(host.stack.currentItem.offlineResourceId, "r-1004")
            mouseClick(named(host.stack.currentItem, "placeholderBackButton"))
            tryCompare(host.stack, "depth", 1)
            tryCompare(host.stack, "busy", false, 5000)

            // The unfinished one resumes and pauses again.
            clickVaultRow(vault, "r-1003")
            tryVerify(() => vaultState(vault, "r-1003") === "Downloading...")
            clickVaultRow(vault, "r-1003")
            tryVerify(() => vaultState(vault, "r-1003") === "Paused")
            TestSetup.setLectureMediaRate(0)

            // The damaged one is repaired through the popup, from its master's qualities.
            clickVaultRow(vault, "r-1032")
            const popup = named(vault, "vaultRepairPopup")
            tryCompare(popup, "opened", true, 20000)
            compare(named(popup.contentItem, "downloadQualityHeader").text, "Download Circular motion")
            const qualities = named(popup.contentItem, "downloadQualityList")
            tryVerify(() => qualities.itemAtIndex(2) !== null)
            compare(named(qualities.itemAtIndex(0), "downloadQualitySize").text, "Size unavailable")
            mouseClick(qualities.itemAtIndex(0))
            tryCompare(popup, "visible", false)
            tryVerify(() => DownloadManager.isDownloaded("r-1032"), 30000, "the repaired lecture downloads")
            compare(vaultState(vault, "r-1032"), "Downloaded")
            verify(!named(vault, "vaultNotice").visible)

            // The announcement opens its dialog; marking read lowers the badge.
            dropdown = openBell(page, 7)
            mouseClick(named(dropdown.contentItem, "notificationRowPointer-nt-4007"))
            const dialog = named(page, "announcementDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.titleText, "Exam week timetable")
            tryCompare(named(page, "notificationsBadgeLabel"), "text", "1")
            mouseClick(named(dialog.footer, "quorinDialogConfirmButton"))
            tryCompare(dialog, "visible", false)
            mouseClick(named(dropdown.contentItem, "notificationsMarkAllReadArea"))
            tryCompare(named(page, "notificationsBadge"), "visible", false)
            keyClick(Qt.Key_Escape)
            tryCompare(dropdown, "visible", false)
            tryCompare(Theme, "activeDialogs", 0)

            const lectureIds = DownloadManager.allDownloads.map(row => row.lectureId)
            for (const lectureId of lectureIds)
                DownloadManager.deleteDownload(lectureId)
        }
    }
}
