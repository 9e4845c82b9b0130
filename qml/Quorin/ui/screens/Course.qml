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
    property bool ignorePaneMovement: false
    property string pinnedNavigationSectionId: ""
    // The pane whose drag was spent on folding the header: it lets go of the gesture, or the rest
    // of the drag and its flick would scroll after all.
    property Item dragHeldPane: null

    // Saved view and notification links.
    property bool restoringView: false
    property bool notificationNavigationActive: false
    property bool notificationSelecting: false
    property bool notificationHighlightActive: false
    property string notificationHighlightResourceId: ""

    // Resource actions.
    property string activePdfExportId: ""
    property string activePdfExportResourceId: ""

    // The resource list's presentation.
    property var presentationSnapshot: emptySnapshot()
    property real presentationProgress: 1
    property bool resourceTransitionActive: false
    property bool initialPresentationPending: true
    property string activeResourceTargetSignature: ""
    readonly property var resourceRowData: presentationSnapshot ? presentationSnapshot.rowById : ({})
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
            programmaticNavigation = false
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
        branchReplacing = true
        pinnedNavigationSectionId = ""
        cancelNotificationNavigation()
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

    // ---- Saved view, notification links and header (until those are built) ----

    function selectFirstRoot() {
        if (outline.roots.length === 0)
            return
        selectedTopId = outline.roots[0].id
        selectedSectionId = outline.roots[0].id
    }

    function restoreView() {
        selectFirstRoot()
    }

    function openNormalInitialViewForTarget() {
        selectFirstRoot()
    }

    function scheduleViewSave() {
    }

    function cancelNotificationNavigation() {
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
        programmaticNavigation = false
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

    function quizStartsLater(item) {
        return false
    }

    function quizAvailabilityText(item) {
        return ""
    }

    function resourceMetadata(item) {
        return ""
    }

    function videoDownloadSummary(item) {
        return ""
    }

    function openResource(item) {
    }

    function downloadResource(item) {
    }

    function requestPdfExport(item) {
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

    function syncKeyedModel(model, ids) {
        const current = modelIds(model)
        const edit = CourseOutlineRules.keyedEdit(current, ids)
        const removed = current.length - edit.prefix - edit.suffix
        if (removed > 0)
            model.remove(edit.prefix, removed)
        for (let index = edit.prefix; index < ids.length - edit.suffix; ++index)
            model.insert(index, { stableId: ids[index] })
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
        presentationSnapshot = snapshot
        syncKeyedModel(resourceRowsModel, snapshot.modelIds)
        initialPresentationPending = false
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
        presentationSnapshot = exact
        syncKeyedModel(resourceRowsModel, exact.modelIds)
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
            page.loadFailure = { message: failure.userMessage, code: failure.code, retryable: failure.retryable }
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
        onStopped: page.programmaticNavigation = false
    }

    Timer {
        id: activeSectionTimer

        interval: 80
        onTriggered: page.updateActiveSection()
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

            objectName: "courseLoadFailure"
            anchors.fill: parent
            visible: page.loadFailed
            message: page.loadFailure ? page.loadFailure.message : ""
            code: page.loadFailure ? page.loadFailure.code : ""
            retryable: page.loadFailure ? page.loadFailure.retryable === true : false
            LayoutMirroring.enabled: page.rightToLeft
            LayoutMirroring.childrenInherit: true
            onBackRequested: page.goBack()
            onRetryRequested: courseController.fetchCourse()
        }

        RowLayout {
            anchors.fill: parent
            visible: !page.loadFailed
            spacing: Theme.spacing
            LayoutMirroring.enabled: false
            layoutDirection: page.rightToLeft ? Qt.RightToLeft : Qt.LeftToRight

            CourseNavigationPane {
                id: navigationPane

                page: page
                Layout.preferredWidth: page.compactLayout ? 200 : Math.max(250, Math.min(320, courseBody.width * 0.28))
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
                        activeSectionTimer.restart()
                        page.handlePanePositionChange(resourceScroll)
                    }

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

                                delegate: Item {
                                    id: rowItem

                                    required property string stableId
                                    readonly property var presentationRow: page.resourceRowData[stableId] !== undefined
                                                                           ? page.resourceRowData[stableId] : null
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
                                    LayoutMirroring.enabled: false
                                    LayoutMirroring.childrenInherit: true

                                    Loader {
                                        id: rowLoader

                                        readonly property real inset: rowItem.presentationRow ? rowItem.presentationRow.effectiveInset : 0

                                        asynchronous: false
                                        active: rowItem.presentationRow !== null
                                        x: page.rightToLeft ? 0 : inset
                                        y: rowItem.presentationRow ? rowItem.presentationRow.contentOffsetY : 0
                                        width: Math.max(0, rowItem.width - inset)
                                        height: rowItem.presentationRow ? rowItem.presentationRow.contentHeight : 0
                                        sourceComponent: rowItem.groupRow ? groupHeader : resourceTile
                                    }

                                    Component {
                                        id: groupHeader

                                        CourseGroupHeaderRow {
                                            node: rowItem.presentationRow ? rowItem.presentationRow.node : null
                                            ownerId: rowItem.presentationRow ? rowItem.presentationRow.ownerId : ""
                                            expanded: page.sectionExpanded(ownerId)
                                            rightToLeft: page.rightToLeft
                                            onActivated: {
                                                if (!page.resourceTransitionActive)
                                                    page.activateResourceGroup(node)
                                            }
                                        }
                                    }

                                    Component {
                                        id: resourceTile

                                        ResourceListTile {
                                            // The row turns mirroring off to place its inset itself; the
                                            // tile's own contents read from the right again in Arabic.
                                            LayoutMirroring.enabled: page.rightToLeft
                                            LayoutMirroring.childrenInherit: true

                                            readonly property var record: rowItem.presentationRow && rowItem.presentationRow.item
                                                                          ? rowItem.presentationRow.item : ({})
                                            readonly property int revision: LearningProgress.revision

                                            resourceId: page.textOf(record.id)
                                            courseId: page.courseId
                                            sectionId: rowItem.presentationRow ? rowItem.presentationRow.ownerId : ""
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
                                            metadata: page.resourceMetadata(record)
                                            supplementaryMetadata: page.videoDownloadSummary(record)
                                            showExport: record.type === "PDF" && record.isShareable === true && url.trim() !== ""
                                            exportBusy: page.activePdfExportResourceId !== "" && page.activePdfExportResourceId === resourceId
                                            onClicked: page.openResource(record)
                                            onCompletionToggled: checked => page.setResourceCompleted(record, checked)
                                            onDownloadClicked: page.downloadResource(record)
                                            onExportClicked: page.requestPdfExport(record)
                                        }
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
        onHomeRequested: page.goBack()
    }
}
