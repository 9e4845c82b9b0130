import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorin
import Quorin.Controllers

// The page of one course, pushed with { courseId, courseProgress } from a course card, with the
// course id alone from the recent items, or with a section and a resource from a notification.
// It owns the course's controller, derives the outline and the rows of the selected top-level
// branch from it (CourseOutline), keeps the header's completion figure, and draws the branch as
// one flat list whose changes animate through a single shared progress value.
Rectangle {
    id: page

    // Inputs.
    property string courseId: ""
    property string initialSectionId: ""
    property string initialResourceId: ""
    property real courseProgress: 0.0

    // The page's own controller, made and owned here; it dies with the page.
    readonly property CourseController courseController: controller
    property string performanceSpan: ""
    readonly property bool compactLayout: width < 760
    readonly property bool rightToLeft: SettingsController.layoutDirection === Qt.RightToLeft

    // The last failed load, shown while the outline is empty; null once a load starts again.
    property var loadFailure: null
    // True from the first answer of the course request on, failed or not.
    property bool courseAnswered: false
    readonly property bool loadFailed: loadFailure !== null && displaySections.length === 0
    readonly property string courseTitleText: {
        if (courseController.title !== "")
            return courseController.title
        if (loadFailed)
            return loadFailureState.title
        if (courseController.isLoading || (courseId !== "" && !courseAnswered))
            return qsTr("Loading...")
        return ""
    }

    // The outline and what is derived from it.
    readonly property var outline: CourseOutline.normalize(courseController.sections)
    // The worked-out metadata of the outline's item records (tileFacts), emptied with every new outline.
    property var tileFactsCache: new Map()
    readonly property var displaySections: outline.flat
    readonly property var searchResult: CourseOutline.match(outline, sectionQuery)
    readonly property var selectedTopNode: selectedTopId !== "" && outline.byId[selectedTopId] !== undefined
                                           ? outline.byId[selectedTopId] : null
    readonly property var visibleResourceRows: CourseOutline.visibleResourceRows(selectedTopNode, collapsedSections,
                                                                                 searchResult)
    readonly property var navigationSections: visibleNavigationSections()
    readonly property int selectedNavigationIndex: indexOfSection(navigationSections, selectedSectionId)

    // Selection, search and collapse state.
    property string selectedTopId: ""
    property string selectedSectionId: ""
    property string sectionQuery: ""
    property var collapsedSections: ({})
    property var searchCollapsedSections: ({})
    // The view as it stood when the running search began; empty while no search runs.
    property var preSearchState: ({})
    // The query the search handler last acted on, and the view state taken before the field's
    // text changed (the handler runs after the rows already follow the new query).
    property string handledSectionQuery: ""
    property var viewStateBeforeEdit: null
    property bool branchReplacing: false
    property string pendingSectionNavigationId: ""
    property real pendingSectionNavigationOffset: 0
    property bool pendingSectionNavigationAnimated: true

    // Header, scrolling and breadcrumb state.
    property bool headerExpanded: true
    // The header's height is assigned, never bound: folding it resizes the panes, whose position
    // changes can fold or unfold it again within that same resize, and a binding re-entered so is
    // skipped, leaving the header at a height its state no longer has.
    onHeaderExpandedChanged: updateHeaderHeight()
    onHeightChanged: updateHeaderHeight()
    onLoadFailedChanged: updateHeaderHeight()

    // At most 0.46 of the page; taller content is cut at the bottom. A failed load has no header.
    function updateHeaderHeight() {
        mainScroll.height = headerTargetHeight()
    }

    function headerTargetHeight() {
        return headerExpanded && !loadFailed ? Math.min(headerLayout.implicitHeight, height * 0.46) : 0
    }

    property bool programmaticNavigation: false
    // Set as a move of the page's own ends: the active-section timer, restarted by that move, is
    // not followed until the list moves in some other way.
    property bool activeSectionFollowSuspended: false
    property bool ignorePaneMovement: false
    property string pinnedNavigationSectionId: ""
    // The pane whose drag was spent on folding the header: it lets go of the gesture, or the rest
    // of the drag and its flick would scroll after all.
    property Item dragHeldPane: null

    // Saved view: while restoringView, nothing schedules a save and pane movements leave the header
    // and the selection alone; the anchor is applied again until the restore finishes.
    property bool restoringView: false
    property string restoreAnchorId: ""
    property real restoreAnchorOffset: 0

    // Notification links.
    property bool notificationNavigationActive: false
    property bool notificationSelecting: false
    property var notificationTargetSection: null
    property var notificationTargetResource: null
    property bool notificationHighlightActive: false
    property string notificationHighlightResourceId: ""
    // The navigation set branchReplacing and no motion has cleared it yet: a cancel clears it, or
    // the tree, its buttons and the list's scrolling would stay disabled.
    property bool notificationBranchReplacing: false

    // Resource actions.
    // Raised on every change of the estimate of the server's time and every 15 seconds while the
    // page shows: the quiz tiles read that clock again, and open once it reaches their start.
    property int serverClockReadings: 0
    property var pendingDownloadResource: null
    property var pendingPdfExport: null
    property string activePdfExportId: ""
    property string activePdfExportResourceId: ""

    // The resource list's presentation.
    property var presentationSnapshot: emptySnapshot()
    property real presentationProgress: 1
    property bool resourceTransitionActive: false
    property bool initialPresentationPending: true
    property string activeResourceTargetSignature: ""
    readonly property var resourceRowData: presentationSnapshot ? presentationSnapshot.rowById : ({})
    // The rows a branch replacement hands to the delegates already made, for the moment between
    // their taking the new ids and the snapshot holding them (presentSnapshot).
    property var arrivingRowData: ({})
    readonly property int presentationGeneration: presentationSnapshot ? presentationSnapshot.generation : 0

    objectName: "coursePage"
    color: Theme.background
    enabled: StackView.view === null || StackView.status === StackView.Active

    // ---- Loading, progress and messages ----

    function courseSnapshot() {
        const result = []
        const seen = {}
        for (const section of displaySections) {
            for (const item of section.content) {
                if (item.isHidden === true || item.type === "QUIZ")
                    continue
                const id = textOf(item.id)
                if (id === "" || seen[id] === true)
                    continue
                seen[id] = true
                result.push({ id: id, completed: item.isCompleted === true })
            }
        }
        return result
    }

    function calculatedProgress() {
        return LearningProgress.courseProgress(courseId, courseProgress)
    }

    function finishPerformanceMeasurement() {
        UiPerformance.markReady(performanceSpan)
        UiPerformance.complete(performanceSpan)
    }

    function applyLoadedCourse() {
        LearningProgress.updateCourseSnapshot(courseId, courseSnapshot())
        courseProgress = calculatedProgress()
        if (initialSectionId !== "" || initialResourceId !== "")
            openNormalInitialViewForTarget()
        else
            restoreView()
    }

    function fetchWhenIdle() {
        if (courseController.courseId !== "" && !courseController.isLoading)
            courseController.fetchCourse()
    }

    function goBack() {
        if (StackView.view)
            StackView.view.pop()
    }

    // What was downloaded stays readable offline, in the vault of the home page under this one.
    function openOfflineVault() {
        const view = StackView.view
        if (!view)
            return
        view.pop()
        if (view.currentItem && typeof view.currentItem.openVault === "function")
            view.currentItem.openVault()
    }

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    // ---- Outline selection, search and collapse ----

    function indexOfSection(sections, id) {
        for (let index = 0; index < sections.length; ++index) {
            if (sections[index].id === id)
                return index
        }
        return -1
    }

    function searchActive() {
        return searchResult.active === true
    }

    function collapseMapInForce() {
        return searchActive() ? searchCollapsedSections : collapsedSections
    }

    function visibleNavigationSections() {
        return CourseOutline.visibleNavigationSections(outline, collapseMapInForce(), searchResult)
    }

    function allSectionsExpanded() {
        return CourseOutline.allSectionsExpanded(outline, collapseMapInForce())
    }

    function sectionMatched(id) {
        return searchActive() && searchResult.sections[textOf(id)] === true
    }

    function topFor(node) {
        let top = node
        while (top && top.parent)
            top = top.parent
        return top
    }

    function sectionVisible(id) {
        return !searchActive() || searchResult.visible[id] === true
    }

    function resourceMatched(id) {
        return searchActive() && searchResult.resources[textOf(id)] === true
    }

    function sectionExpanded(id) {
        return collapseMapInForce()[id] !== true
    }

    function setSectionExpanded(id, expanded, persist) {
        const map = Object.assign({}, collapseMapInForce())
        if (expanded)
            delete map[id]
        else
            map[id] = true
        if (searchActive())
            searchCollapsedSections = map
        else
            collapsedSections = map
        if (persist === true && !searchActive())
            scheduleViewSave()
    }

    function toggleSection(id) {
        if (resourceTransitionActive)
            return
        setSectionExpanded(id, !sectionExpanded(id), true)
        Qt.callLater(page.syncNavigationSelection)
    }

    function expandAncestors(node) {
        const map = Object.assign({}, collapseMapInForce())
        for (let current = node; current; current = current.parent)
            delete map[current.id]
        if (searchActive())
            searchCollapsedSections = map
        else
            collapsedSections = map
        if (!searchActive())
            scheduleViewSave()
    }

    function activateResourceGroup(node) {
        if (!node || node.depth === 0 || resourceTransitionActive)
            return
        if (!notificationSelecting)
            cancelNotificationNavigation()
        selectedSectionId = node.id
        syncNavigationSelection()
        toggleSection(node.id)
    }

    function toggleAllSections() {
        if (resourceTransitionActive)
            return
        const map = {}
        if (allSectionsExpanded()) {
            for (const node of outline.flat)
                map[node.id] = true
        }
        if (searchActive()) {
            searchCollapsedSections = map
        } else {
            collapsedSections = map
            scheduleViewSave()
        }
    }

    function selectNode(node) {
        if (!node || resourceTransitionActive || branchReplacing)
            return
        if (!notificationSelecting)
            cancelNotificationNavigation()
        const top = topFor(node)
        const topChanges = top.id !== selectedTopId
        pinnedNavigationSectionId = node.id
        pendingSectionNavigationId = node.id
        pendingSectionNavigationOffset = 0
        pendingSectionNavigationAnimated = true
        expandAncestors(node)
        if (topChanges) {
            branchReplacing = true
            programmaticNavigation = true
            selectedTopId = top.id
            selectedSectionId = node.id
            activeResourceTargetSignature = ""
            syncResourceRowsModel()
            resourceScroll.cancelFlick()
            resourceScrollAnimation.stop()
            resourceScroll.contentY = resourceScroll.originY
            resourceScroll.forceLayout()
            syncNavigationSelection()
            branchReplacing = false
            completePendingSectionNavigation()
            // A section without a row of its own starts no scroll: the replacement alone was the
            // page's move, and it ends with this turn.
            Qt.callLater(page.settleBranchReplacement)
            return
        }
        selectedSectionId = node.id
        syncNavigationSelection()
        Qt.callLater(page.completePendingSectionNavigation)
    }

    function syncNavigationSelection() {
        const tree = navigationPane.sectionList
        if (!tree || selectedNavigationIndex < 0)
            return
        ignorePaneMovement = true
        tree.positionViewAtIndex(selectedNavigationIndex, ListView.Contain)
        if (!paneAtOrigin(tree))
            collapseHeader()
        Qt.callLater(page.clearIgnorePaneMovement)
    }

    function settleBranchReplacement() {
        if (!resourceScrollAnimation.running)
            endProgrammaticMotion()
    }

    function clearIgnorePaneMovement() {
        ignorePaneMovement = false
        dragHeldPane = null
    }

    // Left and Right on a tree row: toward the children expands, away collapses or climbs to the
    // parent. The key is taken in every case, so the list's own handler never sees it.
    function handleTreeDirection(node, physicalRight, event) {
        event.accepted = true
        if (!node)
            return
        const towardChildren = physicalRight !== rightToLeft
        const hasChildren = node.visibleChildren.length > 0
        if (towardChildren) {
            if (hasChildren)
                setSectionExpanded(node.id, true, true)
            return
        }
        if (hasChildren && sectionExpanded(node.id))
            setSectionExpanded(node.id, false, true)
        else if (node.parent)
            selectNode(node.parent)
    }

    function currentViewState() {
        const anchor = selectedSectionId !== "" ? selectedSectionId : selectedTopId
        const indexes = visibleResourceRows ? visibleResourceRows.sectionRowIndexes || {} : {}
        const index = indexes[anchor]
        const offset = index !== undefined && index >= 0 && index < visibleResourceRows.length
                ? resourceScroll.contentY - visibleResourceRows[index].yOffset : 0
        return { topId: selectedTopId, sectionId: anchor, anchorOffset: offset,
                 collapsed: Object.keys(collapsedSections).filter(id => collapsedSections[id] === true) }
    }

    // ---- Search ----

    function searchTextEdited(text) {
        if (text === sectionQuery)
            return
        viewStateBeforeEdit = preSearchStored() ? null : currentViewState()
        sectionQuery = text
        viewStateBeforeEdit = null
    }

    function preSearchStored() {
        return preSearchState && preSearchState.topId !== undefined && preSearchState.topId !== null
                && preSearchState.topId !== ""
    }

    function topIsAmongSearchRoots() {
        for (const root of searchResult.roots) {
            if (root.id === selectedTopId)
                return true
        }
        return false
    }

    function stopResourceTransition() {
        if (!resourceTransitionActive)
            return
        presentationAnimation.stop()
        resourceTransitionActive = false
    }

    function refreshSearchRows() {
        activeResourceTargetSignature = ""
        syncResourceRowsModel()
        resourceScroll.forceLayout()
        branchReplacing = false
    }

    function finishSearchStart() {
        if (searchActive() && searchResult.roots.length > 0 && !topIsAmongSearchRoots()) {
            selectedTopId = searchResult.roots[0].id
            selectedSectionId = searchResult.roots[0].id
            resourceScroll.cancelFlick()
            resourceScroll.contentY = resourceScroll.originY
        }
        refreshSearchRows()
    }

    function finishSearchEnd() {
        const saved = endedSearchState
        endedSearchState = null
        refreshSearchRows()
        if (saved)
            scrollToSection(saved.sectionId, saved.anchorOffset, false)
    }

    property var endedSearchState: null

    function handleSectionQuery() {
        if (sectionQuery === handledSectionQuery)
            return
        handledSectionQuery = sectionQuery
        stopResourceTransition()
        // Before the search sets its own: cancelling clears a navigation's branch replacement.
        cancelNotificationNavigation()
        branchReplacing = true
        pinnedNavigationSectionId = ""
        const blank = sectionQuery.trim() === ""
        if (!blank && !preSearchStored()) {
            preSearchState = viewStateBeforeEdit !== null ? viewStateBeforeEdit : currentViewState()
            searchCollapsedSections = {}
            Qt.callLater(page.finishSearchStart)
            return
        }
        if (blank && preSearchStored()) {
            const saved = preSearchState
            preSearchState = {}
            selectedTopId = saved.topId
            selectedSectionId = saved.sectionId
            endedSearchState = saved
            Qt.callLater(page.finishSearchEnd)
            return
        }
        if (searchActive() && searchResult.roots.length > 0) {
            if (!topIsAmongSearchRoots())
                selectedTopId = searchResult.roots[0].id
            Qt.callLater(page.refreshSearchRows)
            return
        }
        refreshSearchRows()
    }

    // ---- Saved view and initial view ----

    function scheduleViewSave() {
        if (!restoringView)
            viewSaveTimer.restart()
    }

    // A restore's or a search's view is not the student's own: neither is kept.
    function saveViewState() {
        viewSaveTimer.stop()
        if (restoringView || searchActive() || LearningProgress.userId === "" || courseId === "" || selectedTopId === "")
            return
        SettingsController.saveCourseViewState(LearningProgress.userId, courseId, currentViewState())
    }

    // A saved node counts only while it is in the course and has resources.
    function restorableNode(id) {
        const node = outline.byId[textOf(id)]
        return node !== undefined && node.itemCount > 0 ? node : null
    }

    function restoreView() {
        if (outline.roots.length === 0)
            return
        restoringView = true
        // A save still waiting belongs to the view being replaced, perhaps to another student.
        viewSaveTimer.stop()
        const record = SettingsController.courseViewState(LearningProgress.userId, courseId)
        const anchor = restorableNode(record.sectionId)
        const target = anchor || restorableNode(record.topId) || outline.roots[0]
        const collapsed = {}
        if (Array.isArray(record.collapsed)) {
            for (const id of record.collapsed) {
                if (restorableNode(id))
                    collapsed[textOf(id)] = true
            }
        }
        const offset = Number(record.anchorOffset)
        restoreAnchorId = target.id
        restoreAnchorOffset = isFinite(offset) ? offset : 0
        // Before the rows of the view appear: one saved down the list never shows the header open.
        headerExpanded = !target.parent && restoreAnchorOffset <= 0
        collapsedSections = collapsed
        selectedTopId = topFor(target).id
        selectedSectionId = target.id
        expandAncestors(target)
        Qt.callLater(page.positionRestoredView)
    }

    function positionRestoredView() {
        if (!restoringView)
            return
        scrollToSection(restoreAnchorId, restoreAnchorOffset, false)
        syncNavigationSelection()
        restoreFinishTimer.restart()
    }

    // Rows still being laid out or growing move the anchor's row: the restore follows it.
    function holdRestoreAnchor() {
        if (restoringView && restoreAnchorId !== "")
            Qt.callLater(page.applyRestoreAnchor)
    }

    function applyRestoreAnchor() {
        if (restoringView && restoreAnchorId !== "")
            scrollToSection(restoreAnchorId, restoreAnchorOffset, false)
    }

    function finishRestore() {
        if (restoreAnchorId !== "")
            scrollToSection(restoreAnchorId, restoreAnchorOffset, false)
        // The restore's own movements are no student's: followed after it ends, they would make
        // the row at the top active instead of the restored section (an anchor near the end never
        // reaches the top) and save that over the student's view.
        activeSectionTimer.stop()
        restoreAnchorId = ""
        restoreAnchorOffset = 0
        restoringView = false
        headerExpanded = bothPanesAtOrigin()
    }

    function openNormalInitialViewForTarget() {
        if (outline.roots.length === 0)
            return
        restoringView = true
        collapsedSections = {}
        searchCollapsedSections = {}
        selectedTopId = outline.roots[0].id
        selectedSectionId = outline.roots[0].id
        headerExpanded = true
        Qt.callLater(page.followInitialTarget)
    }

    function followInitialTarget() {
        resourceScroll.cancelFlick()
        resourceScroll.contentY = resourceScroll.originY
        navigationPane.sectionList.contentY = navigationPane.sectionList.originY
        restoringView = false
        beginNotificationNavigation()
    }

    // "Home": the view is kept as it stands, so a scroll just before leaving is not lost.
    function leaveCourse() {
        saveViewState()
        goBack()
    }

    // ---- Notification links ----

    function beginNotificationNavigation() {
        if (initialSectionId === "" && initialResourceId === "")
            return
        const located = initialResourceId !== "" ? resourceLocation(initialResourceId) : null
        let section = located ? located.section : null
        if (!section)
            section = outline.byId[initialSectionId] !== undefined ? outline.byId[initialSectionId] : outline.roots[0]
        if (!section)
            return
        notificationNavigationActive = true
        notificationTargetSection = section
        notificationTargetResource = located ? located.resource : null
        notificationSelecting = true
        expandAncestors(section)
        const top = topFor(section)
        if (top.id !== selectedTopId) {
            branchReplacing = true
            notificationBranchReplacing = true
            selectedTopId = top.id
        }
        selectedSectionId = section.id
        notificationSelecting = false
        if (initialResourceId !== "" && !located)
            Snackbar.show(qsTr("This resource is no longer available."), "warning")
        notificationSequenceTimer.restart()
    }

    function notificationSequenceTick() {
        if (!notificationNavigationActive) {
            notificationSequenceTimer.stop()
            return
        }
        if (resourceTransitionActive)
            return
        notificationSequenceTimer.stop()
        startNotificationMotion()
    }

    // A pane's height once the header has settled: folding it grows both panes by what it still
    // takes (the part the panes' layout has not yet been given included).
    function settledPaneHeight(pane) {
        return pane.height + (courseBody.height - navigationPane.height) + (mainScroll.height - headerTargetHeight())
    }

    function clampedPanePosition(pane, position) {
        const furthest = Math.max(pane.originY, pane.contentHeight - settledPaneHeight(pane))
        return Math.min(Math.max(position, pane.originY), furthest)
    }

    function notificationTocDestination() {
        const tree = navigationPane.sectionList
        const index = selectedNavigationIndex
        if (index < 0)
            return tree.contentY
        const centre = index * (navigationPane.treeRowHeight + tree.spacing) + navigationPane.treeRowHeight / 2
        return clampedPanePosition(tree, centre - settledPaneHeight(tree) / 2)
    }

    function notificationResourceDestination() {
        if (!notificationTargetResource)
            return resourceScroll.contentY
        const wanted = textOf(notificationTargetResource.id)
        resourceScroll.forceLayout()
        for (const row of visibleResourceRows) {
            if (row.rowType === "resource" && textOf(row.item.id) === wanted) {
                const centre = row.yOffset + row.deterministicHeight / 2
                return clampedPanePosition(resourceScroll, centre - settledPaneHeight(resourceScroll) / 2)
            }
        }
        return resourceScroll.contentY
    }

    function startNotificationMotion() {
        if (!notificationNavigationActive)
            return
        branchReplacing = false
        notificationBranchReplacing = false
        const tree = navigationPane.sectionList
        let tocDestination = notificationTocDestination()
        let resourceDestination = notificationResourceDestination()
        if (Math.abs(tocDestination - tree.contentY) > 0.5 || Math.abs(resourceDestination - resourceScroll.contentY) > 0.5) {
            // The fold gives both panes the header's height: centred for the open header, the
            // resource would stand half that height above the centre once it has folded.
            collapseHeader()
            tocDestination = notificationTocDestination()
            resourceDestination = notificationResourceDestination()
        }
        const tocMoves = Math.abs(tocDestination - tree.contentY) > 0.5
        programmaticNavigation = true
        if (tocMoves && Theme.animDuration > 0) {
            notificationTocAnimation.from = tree.contentY
            notificationTocAnimation.to = tocDestination
            notificationTocAnimation.start()
            return
        }
        tree.contentY = tocDestination
        startNotificationResourceMotion(resourceDestination)
    }

    function startNotificationResourceMotion(destination) {
        if (!notificationNavigationActive)
            return
        const target = destination !== undefined ? destination : notificationResourceDestination()
        if (Math.abs(target - resourceScroll.contentY) > 0.5 && Theme.animDuration > 0) {
            notificationResourceAnimation.from = resourceScroll.contentY
            notificationResourceAnimation.to = target
            notificationResourceAnimation.start()
            return
        }
        resourceScroll.contentY = target
        finishNotificationNavigation()
    }

    function finishNotificationNavigation() {
        endProgrammaticMotion()
        notificationNavigationActive = false
        // The link's own view is kept as it ends, not as it stood when the motion began.
        scheduleViewSave()
        if (!notificationTargetResource)
            return
        notificationHighlightResourceId = textOf(notificationTargetResource.id)
        notificationHighlightActive = notificationHighlightResourceId !== ""
        if (!notificationHighlightActive)
            return
        notificationHighlightTimer.restart()
        notificationFocusTimer.attempts = 0
        notificationFocusTimer.start()
    }

    // A tile not yet made gets about a second to appear.
    function notificationFocusTick() {
        notificationFocusTimer.attempts += 1
        const row = notificationHighlightResourceId !== "" ? resourceDelegateForId(notificationHighlightResourceId) : null
        if (row && typeof row.focusResource === "function") {
            row.focusResource()
            notificationFocusTimer.stop()
            return
        }
        if (notificationFocusTimer.attempts >= 20)
            notificationFocusTimer.stop()
    }

    function cancelNotificationHighlight() {
        notificationHighlightTimer.stop()
        notificationHighlightActive = false
        notificationHighlightResourceId = ""
    }

    function cancelNotificationNavigation() {
        if (!notificationNavigationActive && !notificationHighlightActive)
            return
        notificationNavigationActive = false
        notificationSequenceTimer.stop()
        notificationTocAnimation.stop()
        notificationResourceAnimation.stop()
        if (notificationBranchReplacing) {
            branchReplacing = false
            notificationBranchReplacing = false
        }
        endProgrammaticMotion()
        cancelNotificationHighlight()
    }

    // ---- Header folding and pane scrolling ----

    function collapseHeader() {
        headerExpanded = false
    }

    function expandHeader() {
        if (bothPanesAtOrigin())
            headerExpanded = true
    }

    function clearProgrammaticNavigation() {
        endProgrammaticMotion()
    }

    // Every move of the page's own restarted the active-section timer as it went: followed after
    // the move ends, the timer would select the section at the list's top instead of the one the
    // page moved to (a short section below a long one never reaches the top), and save that. The
    // timer is left to run out (stopping the last running Timer warns under a held clock) and is
    // not followed until a movement that is not the page's own.
    function endProgrammaticMotion() {
        programmaticNavigation = false
        activeSectionFollowSuspended = true
    }

    function paneAtOrigin(pane) {
        return !pane || pane.contentY <= pane.originY + 0.5
    }

    function bothPanesAtOrigin() {
        return paneAtOrigin(resourceScroll) && paneAtOrigin(navigationPane.sectionList)
    }

    function wheelDelta(point) {
        return point && point.y ? point.y : 0
    }

    // Spends the step on the header when it folds or unfolds; the step prefers the angle delta.
    function handlePaneWheel(pane, event) {
        const angle = wheelDelta(event.angleDelta)
        const step = angle !== 0 ? angle : wheelDelta(event.pixelDelta)
        if (step < 0 && headerExpanded) {
            collapseHeader()
            return true
        }
        if (step > 0 && !headerExpanded && bothPanesAtOrigin()) {
            headerExpanded = true
            return true
        }
        if (step !== 0)
            pinnedNavigationSectionId = ""
        return false
    }

    // The distance prefers the pixel delta; a notch of 120 moves 60 pixels.
    function applyPaneWheel(pane, event) {
        if (handlePaneWheel(pane, event))
            return true
        const pixels = wheelDelta(event.pixelDelta)
        const distance = pixels !== 0 ? pixels : wheelDelta(event.angleDelta) / 2
        if (distance === 0)
            return false
        const furthest = Math.max(pane.originY, pane.contentHeight - pane.height)
        pane.contentY = Math.min(Math.max(pane.contentY - distance, pane.originY), furthest)
        if (distance > 0 && !headerExpanded && bothPanesAtOrigin())
            headerExpanded = true
        return true
    }

    function handlePaneKey(pane, event) {
        switch (event.key) {
        case Qt.Key_Down:
        case Qt.Key_PageDown:
        case Qt.Key_End:
            if (headerExpanded) {
                collapseHeader()
                event.accepted = true
                return
            }
            pinnedNavigationSectionId = ""
            break
        case Qt.Key_Up:
        case Qt.Key_PageUp:
        case Qt.Key_Home:
            if (!headerExpanded && bothPanesAtOrigin()) {
                headerExpanded = true
                event.accepted = true
                return
            }
            pinnedNavigationSectionId = ""
            break
        default:
            return
        }
        Qt.callLater(page.recheckPanePositions)
    }

    function recheckPanePositions() {
        handlePanePositionChange(resourceScroll)
        handlePanePositionChange(navigationPane.sectionList)
    }

    function handlePanePositionChange(pane) {
        if (!pane)
            return
        const previous = pane.previousUserContentY
        const current = pane.contentY
        pane.previousUserContentY = current
        if (restoringView || programmaticNavigation || ignorePaneMovement)
            return
        if (current > previous + 0.5) {
            pinnedNavigationSectionId = ""
            if (!headerExpanded)
                return
            collapseHeader()
            if (pane.dragging || pane.flicking || pane.scrollbarPressed) {
                // The first forward drag only folds the header: the content goes back.
                ignorePaneMovement = true
                dragHeldPane = pane
                pane.cancelFlick()
                pane.contentY = pane.originY
                pane.previousUserContentY = pane.originY
                Qt.callLater(page.clearIgnorePaneMovement)
            }
            return
        }
        if (current < previous - 0.5) {
            pinnedNavigationSectionId = ""
            if (!headerExpanded && bothPanesAtOrigin())
                headerExpanded = true
        }
    }

    function handleScrollbarPress(pane, pressed) {
        pane.scrollbarPressed = pressed
    }

    function updateActiveSection() {
        if (restoringView || programmaticNavigation || resourceTransitionActive || pinnedNavigationSectionId !== ""
                || selectedTopId === "")
            return
        const winner = CourseOutline.activeSection(presentationSnapshot.targetRows, resourceScroll.contentY,
                                                   resourceScroll.height, selectedTopId)
        selectedSectionId = winner
        syncNavigationSelection()
        scheduleViewSave()
    }

    // ---- Resource actions ----

    function resourceUrl(item) {
        if (!item)
            return ""
        const hlsUrl = item.playback ? textOf(item.playback.hlsUrl) : ""
        return hlsUrl !== "" ? hlsUrl : textOf(item.url)
    }

    function itemTitle(item) {
        return textOf(item.title) !== "" ? textOf(item.title) : qsTr("Lesson")
    }

    // The quiz's start, or null when it names none the date parser accepts.
    function quizStart(item) {
        const value = item.startsAt
        if (value === undefined || value === null || value === "")
            return null
        const start = new Date(value)
        return isNaN(start.getTime()) ? null : start
    }

    // Refused on the server's clock alone, as two of its answers agree on it: the computer's may
    // be minutes off. Without such a clock the quiz page opens and the server says whether the quiz
    // has begun.
    function quizStartsLater(item) {
        if (!item || item.type !== "QUIZ")
            return false
        const start = quizStart(item)
        return start !== null && serverClockReadings >= 0 && ServerTime.confirmedBefore(start)
    }

    // The start is named while it lies ahead on the best reading of the server's clock there is.
    function quizAvailabilityText(item) {
        if (!item || item.type !== "QUIZ")
            return ""
        const start = quizStart(item)
        if (start !== null && serverClockReadings >= 0 && ServerTime.before(start))
            return qsTr("Starts %1").arg(DisplayFormat.dateTime(start))
        return qsTr("Available now")
    }

    function quizModeText(item) {
        return item && CourseResourceRules.quizTimed(item) ? qsTr("Timed") : qsTr("Ordinary")
    }

    function quizQuestionCount(item) {
        return item ? CourseResourceRules.quizQuestionCount(item) : -1
    }

    function quizFormatText(item) {
        switch (item ? CourseResourceRules.quizFormat(item) : "") {
        case "MIXED":
            return qsTr("Mixed")
        case "WRITTEN":
            return qsTr("Written")
        case "MCQ":
            return qsTr("MCQ")
        default:
            return ""
        }
    }

    function quizQuestionCountText(item) {
        const count = quizQuestionCount(item)
        if (count < 0)
            return ""
        return count === 1 ? qsTr("1 question") : qsTr("%1 questions").arg(DisplayFormat.integer(count))
    }

    function quizMetadataText(item) {
        const parts = [quizModeText(item), quizFormatText(item), quizQuestionCountText(item)]
        const duration = item ? CourseResourceRules.shownDurationSeconds(item) : 0
        if (duration > 0)
            parts.push(DisplayFormat.duration(duration))
        return parts.filter(part => part !== "").join(" · ")
    }

    function resourceMetadata(item) {
        if (!item)
            return ""
        const type = CourseResourceRules.itemType(item)
        if (type === "QUIZ")
            return quizMetadataText(item)
        const parts = []
        const size = CourseResourceRules.shownSizeBytes(item)
        if (size > 0)
            parts.push(DisplayFormat.bytes(size))
        const duration = CourseResourceRules.shownDurationSeconds(item)
        if (duration > 0)
            parts.push(DisplayFormat.duration(duration))
        const pages = CourseResourceRules.shownPageCount(item)
        if (pages > 0)
            parts.push(qsTr("%1 pages").arg(DisplayFormat.integer(pages)))
        if (parts.length > 0)
            return parts.join(" · ")
        if (type === "VIDEO")
            return qsTr("Video")
        return type === "PDF" ? qsTr("PDF") : type
    }

    function videoDownloads(item) {
        return item ? CourseResourceRules.videoDownloads(item) : []
    }

    // The metadata lines of an item record, worked out once per record and language: each asks the
    // item rules several times, and a record is shown again with every branch and search change.
    function tileFacts(item) {
        const language = SettingsController.language
        let facts = tileFactsCache.get(item)
        if (facts === undefined || facts.language !== language) {
            facts = { language: language, metadata: resourceMetadata(item), supplementaryMetadata: videoDownloadSummary(item) }
            tileFactsCache.set(item, facts)
        }
        return facts
    }

    function videoDownloadSummary(item) {
        const summary = item ? CourseResourceRules.downloadSummary(item) : ({})
        if (summary.count === undefined)
            return ""
        const range = DisplayFormat.byteRange(summary.minimumBytes, summary.maximumBytes)
        if (summary.count === 1)
            return qsTr("1 quality option · %1 each").arg(range)
        return qsTr("%1 quality options · %2 each").arg(DisplayFormat.integer(summary.count)).arg(range)
    }

    // The list the player is handed unfiltered: playback.downloads whenever there is one.
    function descriptorRenditions(item) {
        if (item.playback && Array.isArray(item.playback.downloads))
            return item.playback.downloads
        return Array.isArray(item.videoRenditions) ? item.videoRenditions : []
    }

    function pushResourcePage(url, properties) {
        if (StackView.view)
            StackView.view.push(url, properties)
    }

    function openResource(item) {
        if (!item)
            return
        cancelNotificationNavigation()
        if (quizStartsLater(item)) {
            Snackbar.show(quizAvailabilityText(item), "info")
            return
        }
        const resourceId = textOf(item.id)
        const type = CourseResourceRules.itemType(item)
        const url = resourceUrl(item)
        const headphonesRequired = type === "VIDEO" && (courseController.requireHeadphones || item.requireHeadphones === true)
        if (headphonesRequired && !HeadphoneMonitor.permitsRequiredVideo()) {
            Snackbar.show(qsTr("Switch audio to wired or Bluetooth headphones before opening this video."), "warning")
            return
        }
        saveViewState()
        const sectionId = textOf(item._sectionId) !== "" ? textOf(item._sectionId) : selectedSectionId
        const title = itemTitle(item)
        if (type === "VIDEO" || type === "PDF" || type === "QUIZ")
            LearningProgress.recordOpened(resourceId, courseId, sectionId, title, courseController.title, type,
                                          courseController.imageUrl, url, item.isCompleted === true,
                                          courseController.watermarkEnabled, item.isShareable === true)
        switch (type) {
        case "VIDEO":
            pushResourcePage("../components/QuorinVideoPlayer.qml", {
                videoUrl: url,
                lectureId: resourceId,
                courseId: courseId,
                sectionId: sectionId,
                videoTitle: title,
                courseTitle: courseController.title,
                posterUrl: courseController.imageUrl,
                videoFileSizeBytes: CourseResourceRules.itemSizeBytes(item),
                videoRenditions: descriptorRenditions(item),
                watermarkEnabled: courseController.watermarkEnabled,
                headphonesRequired: headphonesRequired,
                initialPositionMs: LearningProgress.resumePosition(resourceId)
            })
            break
        case "PDF":
            pushResourcePage("../components/QuorinPdfViewer.qml", {
                sourceUrl: textOf(item.url),
                pdfTitle: title,
                resourceId: resourceId,
                courseId: courseId,
                sectionId: sectionId,
                watermarkEnabled: courseController.watermarkEnabled,
                isShareable: item.isShareable === true,
                initialPageIndex: LearningProgress.resumePage(resourceId)
            })
            break
        case "QUIZ":
            pushResourcePage("Quiz.qml", { quizId: resourceId })
            break
        default:
            Snackbar.show(qsTr("This course item type is not supported yet."), "warning")
        }
    }

    function downloadResource(item) {
        if (!item)
            return
        const type = CourseResourceRules.itemType(item)
        const url = resourceUrl(item)
        if (type !== "VIDEO") {
            DownloadManager.startDownload(courseId, textOf(item.id), url, itemTitle(item), type, "", [],
                                          courseController.title, courseController.watermarkEnabled,
                                          item.isShareable === true)
            return
        }
        pendingDownloadResource = {
            courseId: courseId,
            courseTitle: courseController.title,
            lectureId: textOf(item.id),
            videoTitle: itemTitle(item),
            type: type,
            masterUrl: url,
            qualities: CourseResourceRules.qualityChoices(item, url)
        }
        downloadPopup.videoTitle = pendingDownloadResource.videoTitle
        downloadPopup.qualities = pendingDownloadResource.qualities
        downloadPopup.open()
    }

    // The console names the quality only: its address may carry a token.
    function startSelectedDownload(quality) {
        console.log("Starting download for selected quality:", quality ? textOf(quality.label) : "")
        const pending = pendingDownloadResource
        if (pending && quality)
            DownloadManager.startDownload(pending.courseId, pending.lectureId, textOf(quality.url), pending.videoTitle,
                                          pending.type, pending.masterUrl, pending.qualities, pending.courseTitle,
                                          courseController.watermarkEnabled)
        pendingDownloadResource = null
    }

    function requestPdfExport(item) {
        if (!item || item.type !== "PDF" || item.isShareable !== true || textOf(item.url).trim() === ""
                || pendingPdfExport !== null)
            return
        pendingPdfExport = item
        const title = textOf(item.title) !== "" ? textOf(item.title) : "Document"
        pdfSaveDialog.showForName(PdfController.suggestedExportFileName(title))
    }

    function completePdfExport(destination) {
        const item = pendingPdfExport
        if (!item)
            return
        pendingPdfExport = null
        activePdfExportResourceId = textOf(item.id)
        activePdfExportId = PdfController.exportPdf(textOf(item.url), textOf(item.id), destination)
        if (activePdfExportId !== "")
            return
        activePdfExportResourceId = ""
        Snackbar.show(qsTr("The PDF export could not be started."), "error")
    }

    // Whether a result is the tracked export's; a superseded export's results say nothing.
    function takeTrackedExport(requestId) {
        if (requestId === "" || requestId !== activePdfExportId)
            return false
        activePdfExportId = ""
        activePdfExportResourceId = ""
        return true
    }

    // After a file dialog the window is drawn again at once, not at its next change.
    function repaintWindow() {
        if (Window.window)
            Window.window.requestUpdate()
    }

    function setResourceCompleted(item, checked) {
        LearningProgress.setCompleted(item ? textOf(item.id) : "", courseId, checked)
    }

    // ---- The resource list ----

    function emptyRows() {
        const rows = []
        rows.sectionRowIndexes = {}
        rows.groupSpans = []
        return rows
    }

    function emptySnapshot() {
        return { rows: [], targetRows: emptyRows(), rowById: {}, groups: [], sectionRowIndexes: {}, generation: 0,
                 modelIds: [] }
    }

    function clonePresentationRow(source) {
        return Object.assign({}, source)
    }

    function cloneRows(rows) {
        const copy = rows ? Array.prototype.slice.call(rows) : []
        copy.sectionRowIndexes = rows && rows.sectionRowIndexes ? rows.sectionRowIndexes : {}
        copy.groupSpans = rows && rows.groupSpans ? rows.groupSpans : []
        return copy
    }

    function idsOf(rows) {
        const ids = []
        for (const row of rows)
            ids.push(row.stableId)
        return ids
    }

    function rowsSignature(rows) {
        return CourseOutlineRules.rowsSignature(idsOf(rows))
    }

    function spanMap(rows) {
        const map = {}
        for (const span of rows.groupSpans)
            map[String(span.id)] = span
        return map
    }

    function modelIds(model) {
        const ids = []
        for (let index = 0; index < model.count; ++index)
            ids.push(model.get(index).stableId)
        return ids
    }

    function mergedTransitionIds(targetRows) {
        return CourseOutlineRules.mergedTransitionIds(modelIds(resourceRowsModel), idsOf(targetRows))
    }

    // Every row that stays keeps its delegate, wherever it stands: a search that narrows or widens
    // the rows makes only the rows that come and removes only those that go. Where no row stays (a
    // branch replaced), the delegates already made take the new rows in their places, as a list
    // view reuses its items: rebinding a tile costs a fraction of making one. Meanwhile the rows
    // that arrive are found in arrivingRowData, so no delegate is left without a row (its tile
    // would be destroyed) between the two steps.
    function presentSnapshot(snapshot) {
        const current = modelIds(resourceRowsModel)
        const ids = snapshot.modelIds
        const edit = CourseOutlineRules.keyedEdit(current, ids)
        if (current.length > 0 && edit.inserted.length === ids.length) {
            arrivingRowData = snapshot.rowById
            reuseModelRows(resourceRowsModel, ids)
            presentationSnapshot = snapshot
            arrivingRowData = ({})
            return
        }
        presentationSnapshot = snapshot
        for (const run of edit.removedRuns)
            resourceRowsModel.remove(run[0], run[1])
        for (const index of edit.inserted)
            resourceRowsModel.insert(index, { stableId: ids[index] })
    }

    function reuseModelRows(model, ids) {
        if (model.count > ids.length)
            model.remove(ids.length, model.count - ids.length)
        for (let index = 0; index < ids.length; ++index) {
            if (index < model.count)
                model.setProperty(index, "stableId", ids[index])
            else
                model.append({ stableId: ids[index] })
        }
    }

    function createPresentationSnapshot(sourceRows, targetRows, transitioning) {
        const source = cloneRows(sourceRows)
        const target = cloneRows(targetRows)
        const sourceById = {}
        for (const row of source)
            sourceById[row.stableId] = row
        const targetById = {}
        for (const row of target)
            targetById[row.stableId] = row
        const ids = transitioning ? mergedTransitionIds(target) : idsOf(target)
        const generation = presentationSnapshot.generation + 1
        const rows = []
        const rowById = {}
        for (const id of ids) {
            const previous = sourceById[id]
            const next = targetById[id]
            const row = clonePresentationRow(next !== undefined ? next : previous)
            row.startHeight = previous !== undefined ? previous.deterministicHeight : 0
            row.endHeight = next !== undefined ? next.deterministicHeight : 0
            row.startOpacity = previous !== undefined ? 1 : 0
            row.endOpacity = next !== undefined ? 1 : 0
            row.animationState = previous !== undefined && next !== undefined ? "stable"
                                                                              : (next !== undefined ? "incoming" : "outgoing")
            row.presentationGeneration = generation
            rows.push(row)
            rowById[id] = row
        }
        return { rows: rows, targetRows: target, rowById: rowById, groups: groupEntries(source, target),
                 sectionRowIndexes: target.sectionRowIndexes, generation: generation, modelIds: ids }
    }

    function groupEntries(source, target) {
        const oldSpans = spanMap(source)
        const newSpans = spanMap(target)
        const ids = Object.keys(oldSpans)
        for (const id of Object.keys(newSpans)) {
            if (oldSpans[id] === undefined)
                ids.push(id)
        }
        const entries = []
        for (const id of ids) {
            const before = oldSpans[id]
            const after = newSpans[id]
            entries.push({
                stableId: id,
                depth: after !== undefined ? after.depth : before.depth,
                startY: before !== undefined ? before.startOffset : after.startOffset,
                endY: after !== undefined ? after.startOffset : before.startOffset,
                startHeight: before !== undefined ? before.height : 0,
                endHeight: after !== undefined ? after.height : 0,
                startOpacity: before !== undefined ? 1 : 0,
                endOpacity: after !== undefined ? 1 : 0
            })
        }
        return entries
    }

    function presentationRowOf(id) {
        const row = resourceRowData[id]
        if (row !== undefined)
            return row
        const arriving = arrivingRowData[id]
        return arriving !== undefined ? arriving : null
    }

    // The first lecture's one-time set-ups wait for a page of lectures rather than run while the
    // client sits idle: told once, as the list first shows a lecture.
    function tellWhenLecturesShow(rows) {
        if (LectureIntent.shown)
            return
        for (const row of rows) {
            if (row.rowType === "resource" && CourseResourceRules.itemType(row.item) === "VIDEO") {
                LectureIntent.lecturesShown()
                return
            }
        }
    }

    function syncResourceRowsModel() {
        beginResourceTransition(visibleResourceRows || [])
    }

    function beginResourceTransition(requestedRows) {
        const copy = cloneRows(requestedRows)
        if (resourceTransitionActive)
            return
        const signature = rowsSignature(copy)
        if (signature === activeResourceTargetSignature)
            return
        activeResourceTargetSignature = signature
        const animate = resourceRowsModel.count > 0 && !branchReplacing && Theme.animDuration > 0
        const snapshot = createPresentationSnapshot(presentationSnapshot.targetRows, copy, animate)
        presentSnapshot(snapshot)
        initialPresentationPending = false
        tellWhenLecturesShow(copy)
        if (animate) {
            resourceTransitionActive = true
            presentationProgress = 0
            presentationAnimation.restart()
            return
        }
        presentationProgress = 1
        resourceTransitionActive = false
        Qt.callLater(page.completePendingSectionNavigation)
    }

    // The end of a transition, run to its end or stopped early: only the target's rows remain,
    // and a row list that arrived while it ran, and was therefore not applied, is applied now.
    function settleResourceTransition() {
        const exact = createPresentationSnapshot(presentationSnapshot.targetRows, presentationSnapshot.targetRows, false)
        presentSnapshot(exact)
        presentationProgress = 1
        resourceRows.forceLayout()
        resourceTransitionActive = false
        Qt.callLater(page.syncResourceRowsModel)
        Qt.callLater(page.completePendingSectionNavigation)
    }

    function completePendingSectionNavigation() {
        if (resourceTransitionActive || pendingSectionNavigationId === "")
            return
        const id = pendingSectionNavigationId
        const offset = pendingSectionNavigationOffset
        const animated = pendingSectionNavigationAnimated
        pendingSectionNavigationId = ""
        resourceRows.forceLayout()
        scrollToSection(id, offset, animated)
    }

    function scrollToSection(id, offset, animated) {
        const indexes = presentationSnapshot.sectionRowIndexes || {}
        const index = indexes[id]
        const rows = presentationSnapshot.targetRows
        if (index === undefined || index < 0 || index >= rows.length)
            return
        const origin = resourceScroll.originY
        const furthest = Math.max(origin, resourceScroll.contentHeight - resourceScroll.height)
        const destination = Math.min(Math.max(rows[index].yOffset + (Number(offset) || 0), origin), furthest)
        if (destination > origin + 0.5)
            collapseHeader()
        resourceScroll.cancelFlick()
        resourceScrollAnimation.stop()
        programmaticNavigation = true
        if (animated === true && Theme.animDuration > 0 && Math.abs(destination - resourceScroll.contentY) > 0.5) {
            resourceScrollAnimation.from = resourceScroll.contentY
            resourceScrollAnimation.to = destination
            resourceScrollAnimation.start()
            return
        }
        resourceScroll.contentY = destination
        Qt.callLater(page.clearProgrammaticNavigation)
    }

    function resourceDelegateForId(resourceId) {
        const wanted = textOf(resourceId)
        for (let index = 0; index < resourceRowsModel.count; ++index) {
            const row = resourceRowData[resourceRowsModel.get(index).stableId]
            if (row && row.rowType === "resource" && textOf(row.item.id) === wanted)
                return resourceScroll.itemAtIndex(index)
        }
        return null
    }

    function resourceLocation(id) {
        if (!id)
            return null
        const wanted = textOf(id)
        for (const section of outline.flat) {
            for (const item of section.directContent) {
                if (textOf(item.id) === wanted)
                    return { section: section, resource: item }
            }
        }
        return null
    }

    function interpolated(start, end) {
        return start + (end - start) * presentationProgress
    }

    onOutlineChanged: tileFactsCache = new Map()
    onVisibleResourceRowsChanged: syncResourceRowsModel()
    // After the search result, not the query: the handler reads the result of the new query.
    onSearchResultChanged: handleSectionQuery()

    Component.onCompleted: {
        performanceSpan = UiPerformance.beginAction(UiPerformance.CourseReady)
        syncResourceRowsModel()
        Qt.callLater(page.finishPerformanceMeasurement)
        fetchWhenIdle()
    }

    CourseController {
        id: controller

        objectName: "courseController"
        courseId: page.courseId
        onCourseIdChanged: page.fetchWhenIdle()
        onLoadingStatusChanged: {
            if (isLoading)
                page.loadFailure = null
        }
        onCourseLoaded: {
            page.courseAnswered = true
            Qt.callLater(page.applyLoadedCourse)
        }
        onCourseError: failure => {
            page.courseAnswered = true
            page.loadFailure = { message: failure.userMessage, code: failure.code, retryable: failure.retryable,
                                 offline: failure.offline, timedOut: failure.timedOut }
        }
    }

    Connections {
        target: LearningProgress

        function onUserChanged() {
            if (page.displaySections.length > 0 && !page.notificationNavigationActive && page.initialSectionId === ""
                    && page.initialResourceId === "")
                page.restoreView()
        }
        function onCompletionChanged(resourceId, completed, pending) {
            if (page.courseId !== "")
                page.courseProgress = page.calculatedProgress()
        }
        function onRevisionChanged() {
            if (page.courseId !== "")
                page.courseProgress = page.calculatedProgress()
        }
        function onProgressError(failure) {
            Snackbar.show(failure.userMessage, "error")
        }
        function onProgressSyncDelayed(failure) {
            Snackbar.show(failure.userMessage, "warning")
        }
    }

    NumberAnimation {
        id: presentationAnimation

        target: page
        property: "presentationProgress"
        from: 0
        to: 1
        duration: Theme.animDuration
        easing.type: Easing.OutCubic
        onStopped: page.settleResourceTransition()
    }

    NumberAnimation {
        id: resourceScrollAnimation

        target: resourceScroll
        property: "contentY"
        duration: Theme.animDuration
        easing.type: Easing.OutCubic
        onStopped: page.endProgrammaticMotion()
    }

    Timer {
        id: activeSectionTimer

        objectName: "activeSectionTimer"
        interval: 80
        onTriggered: {
            if (!page.activeSectionFollowSuspended)
                page.updateActiveSection()
        }
    }

    Timer {
        id: viewSaveTimer

        objectName: "viewSaveTimer"
        interval: 300
        onTriggered: page.saveViewState()
    }

    Timer {
        id: restoreFinishTimer

        objectName: "restoreFinishTimer"
        interval: Math.max(1, Theme.animDuration)
        onTriggered: page.finishRestore()
    }

    Timer {
        id: notificationSequenceTimer

        objectName: "notificationSequenceTimer"
        interval: 25
        repeat: true
        onTriggered: page.notificationSequenceTick()
    }

    Timer {
        id: notificationHighlightTimer

        objectName: "notificationHighlightTimer"
        interval: 3000
        onTriggered: page.cancelNotificationHighlight()
    }

    Timer {
        id: notificationFocusTimer

        property int attempts: 0

        objectName: "notificationFocusTimer"
        interval: 50
        repeat: true
        onTriggered: page.notificationFocusTick()
    }

    // A stopped animation does not finish: only a motion that ran to its end goes on.
    NumberAnimation {
        id: notificationTocAnimation

        objectName: "notificationTocAnimation"
        target: navigationPane.sectionList
        property: "contentY"
        duration: Theme.animDuration
        easing.type: Easing.OutCubic
        onFinished: page.startNotificationResourceMotion()
    }

    NumberAnimation {
        id: notificationResourceAnimation

        objectName: "notificationResourceAnimation"
        target: resourceScroll
        property: "contentY"
        duration: Theme.animDuration
        easing.type: Easing.OutCubic
        onFinished: page.finishNotificationNavigation()
    }

    Connections {
        target: DownloadManager

        function onDownloadFailed(lectureId, failure) {
            Snackbar.show(qsTr("Couldn't download: %1").arg(failure.userMessage), "error")
        }

        function onRemovalFailed(lectureId, failure) {
            Snackbar.show(qsTr("Couldn't remove the download: %1").arg(failure.userMessage), "error")
        }
    }

    Connections {
        target: PdfController

        function onExportCompleted(requestId, destination) {
            if (page.takeTrackedExport(requestId))
                Snackbar.show(qsTr("PDF saved successfully."), "success")
        }
        function onExportFailed(requestId, failure) {
            if (page.takeTrackedExport(requestId))
                Snackbar.show(failure.userMessage, "error")
        }
    }

    // One of each for the page's whole life, centred on it.
    DownloadQualityPopup {
        id: downloadPopup

        objectName: "downloadQualityPopup"
        anchors.centerIn: parent
        onQualitySelected: quality => page.startSelectedDownload(quality)
    }

    PdfSaveDialog {
        id: pdfSaveDialog

        // On Qt 6.4 a file dialog that finds no window when it is made never opens: a page made
        // before it joined a window would have a dead export button.
        parentWindow: page.Window.window
        onExportAccepted: destination => {
            page.completePdfExport(destination)
            Qt.callLater(page.repaintWindow)
        }
        onExportRejected: {
            page.pendingPdfExport = null
            Qt.callLater(page.repaintWindow)
        }
        onExportRefused: message => {
            page.pendingPdfExport = null
            Snackbar.show(message, "error")
            Qt.callLater(page.repaintWindow)
        }
    }


    // ---- Header ----

    Item {
        id: mainScroll

        objectName: "courseScroll"
        anchors.top: parent.top
        anchors.topMargin: 56
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: Theme.spacing
        anchors.rightMargin: Theme.spacing
        // A failed load has no course to describe: its fallbacks ("Unknown author", the logo)
        // would read as the course's own data, so the failure state takes the whole page.
        visible: !page.loadFailed
        // Bound only for the first value, so the page opens with its header in place rather than
        // growing it; every change after is assigned (updateHeaderHeight).
        height: page.headerTargetHeight()
        opacity: page.headerExpanded ? 1 : 0
        clip: true

        Behavior on height {
            enabled: Theme.animDuration > 0

            NumberAnimation {
                duration: Theme.animDuration
                easing.type: Easing.OutCubic
            }
        }

        Behavior on opacity {
            enabled: Theme.animDurationShort > 0

            NumberAnimation {
                duration: Theme.animDurationShort
            }
        }
        LayoutMirroring.enabled: page.rightToLeft
        LayoutMirroring.childrenInherit: true

        CourseHeader {
            id: headerLayout

            onImplicitHeightChanged: page.updateHeaderHeight()

            width: parent.width
            title: courseController.title
            author: courseController.author
            educationLevel: courseController.educationLevel
            imageUrl: courseController.imageUrl
            progress: page.courseProgress
            compactLayout: page.compactLayout
        }
    }

    Timer {
        interval: 15000
        repeat: true
        running: page.visible
        onTriggered: page.serverClockReadings++
    }

    Connections {
        target: ServerTime

        function onEstimateChanged() {
            page.serverClockReadings++
        }

        function onConfirmedChanged() {
            page.serverClockReadings++
        }
    }

    // ---- Body ----

    Item {
        id: courseBody

        objectName: "courseBody"
        anchors.top: mainScroll.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: Theme.spacing
        anchors.topMargin: Theme.smallSpacing

        QuorinFailureState {
            id: loadFailureState

            // Without a connection the server's words and a code say nothing the user can act on:
            // the page says the device is offline and where the downloads are.
            readonly property bool offline: page.loadFailure !== null && page.loadFailure.offline === true
            // No answer came in time: the network may be up and the server answer a moment later,
            // so the page says so, not that the device is offline; the downloads are there meanwhile.
            readonly property bool timedOut: page.loadFailure !== null && page.loadFailure.timedOut === true
            readonly property bool unanswered: offline || timedOut

            objectName: "courseLoadFailure"
            anchors.fill: parent
            visible: page.loadFailed
            title: offline ? qsTr("You're offline")
                           : timedOut ? qsTr("No answer from the server") : qsTr("Content unavailable")
            message: offline ? qsTr("This device is offline, so the course cannot be loaded. Lectures and documents you downloaded are in the offline vault.")
                             : timedOut ? qsTr("The server did not answer in time, so the course could not be loaded. Try again in a moment; lectures and documents you downloaded are in the offline vault.")
                                        : page.loadFailure ? page.loadFailure.message : ""
            code: unanswered || !page.loadFailure ? "" : page.loadFailure.code
            otherActionText: unanswered ? qsTr("Open the offline vault") : ""
            retryable: page.loadFailure ? page.loadFailure.retryable === true || unanswered : false
            LayoutMirroring.enabled: page.rightToLeft
            LayoutMirroring.childrenInherit: true
            onBackRequested: page.goBack()
            onRetryRequested: courseController.fetchCourse()
            onOtherActionRequested: page.openOfflineVault()
        }

        // Above the panes, while answers the student submitted wait for the connection, for the
        // server to answer again, or for the platform's record to say what became of them.
        QuizSubmissionNotice {
            id: submissionNotice

            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            waitingCount: page.loadFailed ? 0 : QuizSubmissions.waitingCount
            firstWaitingTitle: QuizSubmissions.firstWaitingTitle
            uncheckedCount: page.loadFailed ? 0 : QuizSubmissions.uncheckedCount
            firstUncheckedTitle: QuizSubmissions.firstUncheckedTitle
            unconfirmedCount: page.loadFailed ? 0 : QuizSubmissions.unconfirmedCount
            firstUnconfirmedTitle: QuizSubmissions.firstUnconfirmedTitle
            LayoutMirroring.enabled: page.rightToLeft
            LayoutMirroring.childrenInherit: true
        }

        RowLayout {
            anchors.fill: parent
            anchors.topMargin: submissionNotice.visible ? submissionNotice.height + Theme.smallSpacing : 0
            visible: !page.loadFailed
            spacing: Theme.spacing
            LayoutMirroring.enabled: false
            layoutDirection: page.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

            CourseNavigationPane {
                id: navigationPane

                page: page
                // A share of the body (0.28, at least 250 and at most 320), widened as far as its
                // titles need (naturalWidth) while the resources keep the larger part: up to 0.36
                // of the body and 440 pixels. A title is then cut only where the body is short.
                Layout.preferredWidth: page.compactLayout
                                       ? 200
                                       : Math.max(Math.max(250, Math.min(320, courseBody.width * 0.28)),
                                                  Math.min(navigationPane.naturalWidth, courseBody.width * 0.36, 440))
                Layout.fillHeight: true
                LayoutMirroring.enabled: page.rightToLeft
                LayoutMirroring.childrenInherit: true
            }

            Rectangle {
                id: resourcePane

                objectName: "courseResourcePane"
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Theme.surface
                radius: Theme.radius
                border.width: 1
                border.color: Theme.border
                clip: true
                LayoutMirroring.enabled: page.rightToLeft
                LayoutMirroring.childrenInherit: true

                Flickable {
                    id: resourceScroll

                    property real previousUserContentY: originY
                    property bool scrollbarPressed: false

                    function forceLayout() {
                        resourceRows.forceLayout()
                    }

                    function itemAtIndex(index) {
                        return resourceRepeater.itemAt(index)
                    }

                    objectName: "resourceScroll"
                    anchors.fill: parent
                    anchors.margins: 1 + Theme.spacing
                    anchors.rightMargin: 1 + Theme.spacing + resourceScrollBar.implicitWidth + Theme.smallSpacing
                    contentWidth: width
                    contentHeight: resourceCanvas.height
                    clip: true
                    activeFocusOnTab: true
                    boundsBehavior: Flickable.StopAtBounds
                    interactive: !page.resourceTransitionActive && !page.branchReplacing && page.dragHeldPane !== resourceScroll
                    ScrollBar.vertical: resourceScrollBar
                    Keys.onPressed: event => page.handlePaneKey(resourceScroll, event)
                    onMovementStarted: previousUserContentY = contentY
                    onContentYChanged: {
                        if (!page.programmaticNavigation)
                            page.activeSectionFollowSuspended = false
                        activeSectionTimer.restart()
                        page.handlePanePositionChange(resourceScroll)
                    }
                    onContentHeightChanged: page.holdRestoreAnchor()

                    // Takes no press; a wheel event it leaves unaccepted goes on to the list (a
                    // WheelHandler's does not, on this Qt).
                    MouseArea {
                        objectName: "resourceWheelArea"
                        parent: resourceScroll
                        anchors.fill: parent
                        z: 100
                        enabled: !page.resourceTransitionActive && !page.branchReplacing
                        acceptedButtons: Qt.NoButton
                        onWheel: wheel => { wheel.accepted = page.applyPaneWheel(resourceScroll, wheel) }
                    }

                    Item {
                        id: resourceCanvas

                        width: resourceScroll.width
                        height: resourceRows.height

                        Item {
                            id: groupLayer

                            anchors.fill: parent

                            Repeater {
                                model: page.presentationSnapshot.groups

                                delegate: CourseGroupBackground {
                                    required property var modelData

                                    span: modelData
                                    presentationProgress: page.presentationProgress
                                    rightToLeft: page.rightToLeft
                                    selected: page.selectedSectionId === modelData.stableId
                                }
                            }
                        }

                        Column {
                            id: resourceRows

                            width: parent.width
                            spacing: 0

                            Repeater {
                                id: resourceRepeater

                                model: ListModel {
                                    id: resourceRowsModel

                                    dynamicRoles: true
                                }

                                // Mirroring is left as the pane sets it: the inset is placed by
                                // coordinates, which mirroring never moves, and the tile reads from
                                // the right in Arabic as the pane does.
                                delegate: Item {
                                    id: rowItem

                                    required property string stableId
                                    readonly property var presentationRow: page.presentationRowOf(stableId)
                                    readonly property bool groupRow: presentationRow !== null
                                                                     && presentationRow.rowType === "group"

                                    function focusResource() {
                                        if (rowLoader.status === Loader.Ready && rowLoader.item)
                                            rowLoader.item.forceActiveFocus()
                                    }

                                    objectName: presentationRow === null ? ""
                                                                         : (groupRow ? "courseResourceGroup-" + presentationRow.ownerId
                                                                                     : "courseResourceRow-" + stableId)
                                    width: resourceRows.width
                                    height: presentationRow === null ? 0 : page.interpolated(presentationRow.startHeight,
                                                                                              presentationRow.endHeight)
                                    opacity: presentationRow === null ? 0 : page.interpolated(presentationRow.startOpacity,
                                                                                               presentationRow.endOpacity)
                                    enabled: presentationRow !== null
                                             && presentationRow.presentationGeneration === page.presentationGeneration
                                             && presentationRow.animationState !== "outgoing"
                                    clip: true

                                    Loader {
                                        id: rowLoader

                                        // What the loaded header or tile reads of its row.
                                        readonly property var row: rowItem.presentationRow
                                        readonly property real inset: row ? row.effectiveInset : 0
                                        // At the reading end, 8 a group that holds the row: its
                                        // card ends inside each group frame, 8 in from it, where
                                        // a nested frame beside it ends (CourseGroupBackground).
                                        readonly property real endInset: row && row.enclosingGroupPath
                                                                         ? 8 * row.enclosingGroupPath.length : 0

                                        asynchronous: false
                                        active: row !== null
                                        x: page.rightToLeft ? endInset : inset
                                        y: row ? row.contentOffsetY : 0
                                        width: Math.max(0, rowItem.width - inset - endInset)
                                        height: row ? row.contentHeight : 0
                                        sourceComponent: rowItem.groupRow ? groupHeaderComponent : resourceTileComponent
                                    }
                                }
                            }
                        }
                    }
                }

                QuorinScrollBar {
                    id: resourceScrollBar

                    objectName: "courseResourceScrollBar"
                    orientation: Qt.Vertical
                    anchors.top: resourceScroll.top
                    anchors.bottom: resourceScroll.bottom
                    anchors.right: parent.right
                    anchors.rightMargin: 1 + Theme.smallSpacing
                    onPressedChanged: page.handleScrollbarPress(resourceScroll, pressed)
                }

                CourseBranchShimmer {
                    anchors.fill: parent
                    anchors.margins: 1
                    z: 20
                    visible: page.initialPresentationPending && courseController.isLoading
                }

                Label {
                    objectName: "courseNoMatch"
                    anchors.centerIn: parent
                    width: parent.width - 2 * Theme.largeSpacing
                    visible: page.searchResult.active === true && page.searchResult.roots.length === 0
                    text: qsTr("No lessons or sections match your search.")
                    color: Theme.textSecondary
                    wrapMode: Text.WordWrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
    }

    // The loaded content of the resource list's rows, made by each row's loader; each reads its
    // row from the loader that made it. Kept here, once for the page, not made again with every row.
    Component {
        id: groupHeaderComponent

        CourseGroupHeaderRow {
            readonly property var row: parent ? parent.row : null

            node: row && row.node ? row.node : null
            ownerId: row ? row.ownerId : ""
            expanded: page.sectionExpanded(ownerId)
            rightToLeft: page.rightToLeft
            onActivated: {
                if (!page.resourceTransitionActive)
                    page.activateResourceGroup(node)
            }
        }
    }

    Component {
        id: resourceTileComponent

        ResourceListTile {
            readonly property var row: parent ? parent.row : null
            readonly property var record: row && row.item ? row.item : ({})
            // What the tile shows of its record that takes the rules of the course items to work
            // out, worked out once for the record.
            readonly property var facts: page.tileFacts(record)
            readonly property int revision: LearningProgress.revision

            resourceId: page.textOf(record.id)
            courseId: page.courseId
            sectionId: row ? row.ownerId : ""
            url: page.resourceUrl(record)
            title: page.textOf(record.title) !== "" ? page.textOf(record.title) : qsTr("Lesson")
            type: page.textOf(record.type) !== "" ? page.textOf(record.type) : "VIDEO"
            contentAvailable: !page.quizStartsLater(record)
            contextText: page.quizAvailabilityText(record)
            highlighted: page.resourceMatched(record.id)
            attentionHighlighted: page.notificationHighlightActive
                                  && page.notificationHighlightResourceId === page.textOf(record.id)
            isCompleted: revision >= 0 && LearningProgress.isCompleted(resourceId, record.isCompleted === true)
            completionPending: revision >= 0 && LearningProgress.isPending(resourceId)
            progress: revision >= 0 ? LearningProgress.progress(resourceId, record.isCompleted === true ? 1.0 : 0.0) : 0
            metadata: facts.metadata
            supplementaryMetadata: facts.supplementaryMetadata
            showExport: record.type === "PDF" && record.isShareable === true && url.trim() !== ""
            exportBusy: page.activePdfExportResourceId !== "" && page.activePdfExportResourceId === resourceId
            onClicked: page.openResource(record)
            onCompletionToggled: checked => page.setResourceCompleted(record, checked)
            onDownloadClicked: page.downloadResource(record)
            onExportClicked: page.requestPdfExport(record)
        }
    }

    // ---- Breadcrumb ----

    // Last, so that it floats above the header and both panes.
    CourseBreadcrumb {
        id: breadcrumbPill

        anchors.top: parent.top
        anchors.topMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        LayoutMirroring.enabled: page.rightToLeft
        LayoutMirroring.childrenInherit: true
        pageWidth: page.width
        titleText: page.courseTitleText
        onHomeRequested: page.leaveCourse()
    }
}
