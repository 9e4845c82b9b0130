import QtQuick
import QtQuick.Controls
import Quorin
import Quorin.Controllers

// The real course page filling the gallery window, on the courses of the sample platform, brought
// into one of its states as a user would bring it there. "ready" turns true once the scene stands,
// or once the page has settled on its failure (a platform without the course). Each scene opens
// its course as a first visit does: no view saved by an earlier scene is restored.
Item {
    id: gallery

    // "loading", "loaded", "nested", "failed", "offline" (a course the screenshot run's platform
    // never answers, as without a network), "search", "nomatch", "folded", "arabic", "quality"
    // (the download choices of "Graphs of motion"), "downloaded" ("Practice sheet" kept offline) or
    // "deeplink" (opened from the newest notification, its lecture highlighted).
    property string scene: "loaded"
    readonly property bool followsWindowSize: true
    // The loading scene stands from the start: the shot must come before the course's answer does
    // (the screenshot run's platform holds the large course's answers).
    property bool ready: scene === "loading"
    readonly property var sceneCourses: ({ loading: "c-105", folded: "c-102", failed: "c-unknown", arabic: "c-103",
                                           offline: "c-104" })
    readonly property var sceneQueries: ({ search: "energy", nomatch: "no such lesson" })
    readonly property string courseId: sceneCourses[scene] || "c-101"
    readonly property var page: stack.currentItem
    readonly property var pageArguments: scene === "deeplink"
                                         ? { courseId: courseId, initialSectionId: "s-101", initialResourceId: "r-1001" }
                                         : { courseId: courseId, courseProgress: 0.25 }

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

    // Scrolls the list so that the resource's tile stands at its top; true once it does. The
    // rows are built again when a download ends, so the tile can be missing for a tick.
    function showResource(resourceId) {
        const list = find(page, "resourceScroll")
        const row = page.visibleResourceRows.find(candidate => candidate.rowType === "resource"
                                                  && candidate.item.id === resourceId)
        if (!list || !row)
            return false
        const wanted = Math.min(row.yOffset, Math.max(list.originY, list.contentHeight - list.height))
        if (Math.abs(list.contentY - wanted) <= 0.5)
            return !page.programmaticNavigation
        page.collapseHeader()
        list.contentY = wanted
        return false
    }

    // A pop-up of the page, which is none of its items.
    function pageObject(objectName) {
        for (let index = 0; index < page.data.length; ++index) {
            if (page.data[index].objectName === objectName)
                return page.data[index]
        }
        return null
    }

    // One step a tick; false while the scene still waits for something.
    function advance() {
        if (page.courseController.isLoading)
            return false
        if (page.loadFailed || scene === "failed" || scene === "offline")
            return page.loadFailed
        // A scene's own moves wait for the page's first view: a restore that ends after them puts
        // the list back where the view begins.
        if (page.displaySections.length === 0 || page.resourceTransitionActive || page.restoringView)
            return false
        if (sceneQueries[scene] !== undefined) {
            const field = find(page, "sectionSearchField")
            if (field.text !== sceneQueries[scene]) {
                field.text = sceneQueries[scene]
                return false
            }
            return !page.branchReplacing && !page.resourceTransitionActive
        }
        if (scene === "quality" || scene === "downloaded") {
            const popup = pageObject("downloadQualityPopup")
            const lectureId = scene === "quality" ? "r-1042" : "r-1004"
            if (scene === "quality" && popup.opened)
                return true
            if (scene === "downloaded" && DownloadManager.isDownloaded(lectureId))
                return showResource(lectureId)
            if (!popup.visible && !DownloadManager.isDownloading(lectureId))
                page.downloadResource(page.resourceLocation(lectureId).resource)
            return false
        }
        if (scene === "deeplink")
            return page.notificationHighlightActive && !page.notificationNavigationActive
        if (scene === "folded") {
            // A unit of the large course's first part, reached from the tree: the list scrolls to
            // it, the header folds, and the course's long title is elided in the breadcrumb.
            const target = page.outline.byId["c102-s-1-3"]
            if (target && page.selectedSectionId !== target.id) {
                page.selectNode(target)
                return false
            }
            return !page.programmaticNavigation && !page.headerExpanded && page.pendingSectionNavigationId === ""
        }
        if (scene !== "nested")
            return true
        // The third section's branch, scrolled to its groups nested two and three deep.
        const nested = page.outline.byId["s-103-1-1"]
        if (!nested)
            return true
        if (page.selectedTopId !== "s-103") {
            page.selectNode(page.topFor(nested))
            return false
        }
        page.selectedSectionId = nested.id
        page.scrollToSection(nested.id, -40, false)
        return true
    }

    StackView {
        id: stack

        anchors.fill: parent
    }

    Component.onCompleted: {
        SettingsController.saveCourseViewState(LearningProgress.userId, courseId, {})
        stack.push("qrc:/qt/qml/Quorin/ui/screens/Course.qml", pageArguments, StackView.Immediate)
    }

    Timer {
        interval: 100
        repeat: true
        running: !gallery.ready
        onTriggered: gallery.ready = gallery.advance()
    }
}
