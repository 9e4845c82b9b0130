import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Quorin
import Quorin.Controllers

// The real home page in a page stack filling the gallery window, signed in. Each of the home
// galleries names its scene; "ready" turns true once the scene stands. The vault's scenes download
// from the sample course as its course page does; on a platform without that course (the
// galleries' test) they stand once the course has failed to load, with whatever the vault holds.
Item {
    id: gallery

    // "home": the page as it opens (the vault drawer open when wide, closed when narrow);
    // "compactVault": the vault opened by its button (the overlay when narrow);
    // "vault": the vault open with "Practice sheet" downloaded, "Worked example: free fall" paused
    // and "Circular motion", which names only its master playlist, damaged;
    // "vaultRepair": that lecture's repair, its qualities offered;
    // "notifications": the bell's drop-down, read and unread notifications;
    // "notificationsFailed": the drop-down's unread tab, whose list the platform of the screenshots
    // refuses (its unread count still comes);
    // "announcement": the first announcement's dialog over the drop-down;
    // "catalogue": a lecture, its notes and a quiz of the sample course opened first, so the rail
    // shows them over the grouped courses, the vault put away; "catalogueScrolled": the same,
    // scrolled to the courses.
    property string scene: "home"
    readonly property bool followsWindowSize: true
    property bool ready: false
    property bool openingsRecorded: false
    readonly property bool vaultScene: scene === "vault" || scene === "vaultRepair"
    readonly property bool bellScene: scene === "notifications" || scene === "announcement"
                                      || scene === "notificationsFailed"
    property bool courseAsked: false
    property bool courseFailed: false
    property bool repairAsked: false
    property bool bellOpened: false
    property int calmTicks: 0

    // As the course page records them: the lecture halfway, the notes read to the end, the quiz
    // last and not started. Each in its own call after the one before, so the order is settled.
    function recordOpenings() {
        const course = UserIdentity.enrollments.find(record => record.courseId === "c-101")
        const cover = course && course.course ? String(course.course.imageUrl || "") : ""
        const origin = cover !== "" ? cover.replace(/\/media\/.*$/, "") : "https://localhost:8443"
        LearningProgress.recordOpened("r-1001", "c-101", "s-101", "Velocity and acceleration",
                                      "Foundations of Physics", "VIDEO", cover, origin + "/media/master/master.m3u8",
                                      false, true, false)
        LearningProgress.updateVideoPosition("r-1001", 3000, 6000, true)
        LearningProgress.recordOpened("r-1002", "c-101", "s-101", "Lecture notes: motion", "Foundations of Physics",
                                      "PDF", cover, origin + "/media/pdf/lecture.pdf", false, true, false)
        LearningProgress.updatePdfPage("r-1002", 2, 3)
        LearningProgress.recordOpened("qz-205", "c-101", "s-101", "Units and measurement", "Foundations of Physics",
                                      "QUIZ", cover, "", false, true, false)
        openingsRecorded = true
    }

    // True once no course cover or rail picture is still on its way.
    function picturesSettled(item) {
        if (!item)
            return true
        if ((item.objectName === "courseCardImage" || item.objectName === "recentThumbnailImage")
                && item.status === Image.Loading)
            return false
        for (let index = 0; index < item.children.length; ++index) {
            if (!picturesSettled(item.children[index]))
                return false
        }
        return true
    }

    function find(item, objectName) {
        if (!item)
            return null
        if (item.objectName === objectName)
            return item
        for (let index = 0; index < item.children.length; ++index) {
            const found = find(item.children[index], objectName)
            if (found)
                return found
        }
        return null
    }

    function courseItem(sections, id) {
        for (const section of sections || []) {
            for (const item of section.content || []) {
                if (item.id === id)
                    return item
            }
            const found = courseItem(section.children, id)
            if (found)
                return found
        }
        return null
    }

    function download(lectureId) {
        return DownloadManager.allDownloads.find(row => row.lectureId === lectureId)
    }

    // Starts what the vault's scenes show, as the course page starts it; true once the downloads
    // stand (or the course cannot be had).
    function prepareDownloads() {
        if (!DownloadManager.canDownload)
            return false
        if (!courseAsked) {
            courseAsked = true
            sampleCourse.fetchCourse()
            return false
        }
        if (sampleCourse.isLoading)
            return false
        if (courseFailed || sampleCourse.sections.length === 0)
            return true
        const title = sampleCourse.title
        const sheet = courseItem(sampleCourse.sections, "r-1004")
        const lecture = courseItem(sampleCourse.sections, "r-1003")
        const masterOnly = courseItem(sampleCourse.sections, "r-1032")
        if (!download("r-1004"))
            DownloadManager.startDownload("c-101", "r-1004", sheet.url, sheet.title, "PDF", "", [], title, true, true)
        if (!download("r-1003")) {
            DownloadManager.startDownload("c-101", "r-1003", lecture.url, lecture.title, "VIDEO", "", [], title, true,
                                          false)
            DownloadManager.pauseDownload("r-1003")
        }
        if (!download("r-1032"))
            DownloadManager.startDownload("c-101", "r-1032", masterOnly.url, masterOnly.title, "VIDEO", masterOnly.url,
                                          [{ label: "Original", url: masterOnly.url }], title, true, false)
        return DownloadManager.isDownloaded("r-1004") && DownloadManager.isDamaged("r-1032")
                && download("r-1003").isPaused === true
    }

    // False while the scene still waits for something.
    function advance() {
        const page = stack.currentItem
        if (!page || stack.busy || UserIdentity.loading)
            return false
        if (vaultScene && !prepareDownloads())
            return false
        if ((scene === "compactVault" || vaultScene) && !page.vaultOpen)
            page.openVault()
        if (scene === "catalogue" || scene === "catalogueScrolled") {
            if (!openingsRecorded) {
                recordOpenings()
                return false
            }
            // The vault put away, so the courses have the width.
            if (page.vaultOpen)
                page.toggleVault()
            const drawer = find(page, "homeWideVaultDrawer")
            if (drawer.visible && drawer.width > 0) {
                calmTicks = 0
                return false
            }
            const list = find(page, "continueLearningList")
            if (!list || list.count !== 3 || !picturesSettled(page))
                return false
            if (scene === "catalogueScrolled") {
                const view = find(page, "homeCourseScrollView").contentItem
                const catalogue = find(page, "homeCourseCatalogue")
                const wanted = Math.max(view.originY, Math.min(catalogue.mapToItem(view.contentItem, 0, 0).y,
                                                               view.contentHeight - view.height + view.originY))
                if (Math.abs(view.contentY - wanted) > 0.5) {
                    view.contentY = wanted
                    return false
                }
            }
            // The cards glide to the places of the wider grid: a few ticks more let them arrive.
            calmTicks += 1
            return calmTicks >= 8
        }
        const vault = page.compactVaultShown ? find(page, "homeVaultDrawer") : find(page, "homeWideVaultDrawer")
        if (page.compactVaultShown && vault.opacity < 1)
            return false
        if (!page.compactVaultShown && page.vaultOpen && vault.width < page.vaultWidth)
            return false
        if (scene === "vaultRepair" && download("r-1032"))
            return repairShown(vault)
        if (bellScene)
            return bellShown(page)
        return true
    }

    function repairShown(vault) {
        const popup = findPopup(vault, "vaultRepairPopup")
        if (!repairAsked) {
            repairAsked = true
            vault.activateRow(download("r-1032"))
        }
        return popup.opened
    }

    // A pop-up is no item of its host: it is among the host's data.
    function findPopup(host, objectName) {
        for (let index = 0; index < host.data.length; ++index) {
            if (host.data[index].objectName === objectName)
                return host.data[index]
        }
        return null
    }

    function bellShown(page) {
        const dropdown = findPopup(page, "notificationsDropdown")
        if (!bellOpened) {
            bellOpened = true
            // The filter is the engine's controller's, which every gallery of the run shares.
            NotificationsController.isFilterUnread = scene === "notificationsFailed"
            find(page, "notificationsButton").openDropdown()
            return false
        }
        if (!dropdown.opened || NotificationsController.isLoading)
            return false
        if (scene !== "announcement")
            return true
        const dialog = findPopup(page, "announcementDialog")
        if (dialog.opened)
            return true
        const announcement = NotificationsController.notifications.find(
            record => dropdown.notificationTarget(record).courseId === "")
        if (!announcement)
            return true
        if (!dialog.visible)
            dropdown.showAnnouncement(announcement.title, announcement.body, dropdown.formatTime(announcement.createdAt))
        return false
    }

    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    // Blurred under an open surface, as the window's page stack is.
    Item {
        anchors.fill: parent
        layer.enabled: Theme.activeDialogs > 0
        layer.effect: FastBlur {
            radius: 32
        }

        StackView {
            id: stack

            anchors.fill: parent
            initialItem: homePage
        }
    }

    Component {
        id: homePage

        Home {}
    }

    CourseController {
        id: sampleCourse

        courseId: "c-101"
        onCourseError: gallery.courseFailed = true
    }

    Timer {
        interval: 50
        repeat: true
        running: !gallery.ready
        onTriggered: gallery.ready = gallery.advance()
    }
}
