import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Quorin
import Quorin.Controllers

// The real home page in a page stack filling the gallery window, signed in. Each of the home
// galleries names its scene; "ready" turns true once the scene stands.
Item {
    id: gallery

    // "home": the page as it opens (the vault drawer open when wide, closed when narrow);
    // "compactVault": the vault opened by its button (the overlay when narrow);
    // "catalogue": a lecture, its notes and a quiz of the sample course opened first, so the rail
    // shows them over the grouped courses, the vault put away; "catalogueScrolled": the same,
    // scrolled to the courses.
    property string scene: "home"
    readonly property bool followsWindowSize: true
    property bool ready: false
    property bool openingsRecorded: false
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

    // False while the scene still waits for something.
    function advance() {
        const page = stack.currentItem
        if (!page || stack.busy || UserIdentity.loading)
            return false
        if (scene === "compactVault" && !page.vaultOpen)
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
        if (page.compactVaultShown)
            return find(page, "homeVaultDrawer").opacity >= 1
        if (page.vaultOpen)
            return find(page, "homeWideVaultDrawer").width >= page.vaultWidth
        return true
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

    Timer {
        interval: 50
        repeat: true
        running: !gallery.ready
        onTriggered: gallery.ready = gallery.advance()
    }
}
