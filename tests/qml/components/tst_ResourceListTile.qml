import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing
import "ControlChecks.js" as Checks

Item {
    id: root

    width: 2100
    height: 400
    LayoutMirroring.enabled: SettingsController.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Component {
        id: tileComponent

        ResourceListTile {
            x: 10
            y: 10
            width: 500
            resourceId: "tile-lecture"
            courseId: "c1"
            title: "Lecture title"
            metadata: "12 MB · 4:05"
        }
    }

    Component {
        id: spyComponent

        SignalSpy {}
    }

    TestCase {
        id: testCase

        name: "ResourceListTile"
        when: windowShown

        function initTestCase() {
            tryVerify(() => DownloadManager.canDownload, 10000, "the vault starts over the in-memory keychain")
        }

        property string themeBefore: ""

        function init() {
            themeBefore = SettingsController.themeMode
            failOnWarning(/.*/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
        }

        function cleanup() {
            SettingsController.themeMode = themeBefore
            TestSetup.releaseAnimations()
            mouseMove(root, 1, 399)
        }

        function cleanupTestCase() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 1
        }

        function makeTile(properties) {
            return createTemporaryObject(tileComponent, root, properties || {})
        }

        function spy(target, signalName) {
            return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
        }

        function part(tile, name) {
            return findChild(tile, name)
        }

        function clickOn(item) {
            mouseClick(item, item.width / 2, item.height / 2)
        }

        function hover(tile) {
            const card = part(tile, "resourceListTileVisual")
            mouseMove(card, 4, card.height / 2)
            tryVerify(() => tile.pointerHovered)
        }

        function compareRgba(actual, expected, alpha, message) {
            fuzzyCompare(actual.r, expected.r, 0.003, message)
            fuzzyCompare(actual.g, expected.g, 0.003, message)
            fuzzyCompare(actual.b, expected.b, 0.003, message)
            fuzzyCompare(actual.a, alpha, 0.003, message + " alpha")
        }

        // At rest a tile is the picture it shows: each part beyond it is made for the state that
        // needs it, and everything a hand needs comes when the pointer does.
        function test_partsAreMadeWhenNeeded_data() {
            const parts = ["resourceCompletionCheckBox", "resourceDownloadAction", "resourceExportButton",
                           "resourceContextLabel", "resourceSupplementaryMetadata", "resourceProgressFill",
                           "resourceHoverGlyph", "resourceListTileFocusRing"]
            return [
                { tag: "at rest", properties: {}, made: [], parts: parts },
                { tag: "a search match", properties: { highlighted: true }, made: [], parts: parts },
                { tag: "completed", properties: { isCompleted: true }, made: ["resourceCompletionCheckBox"], parts: parts },
                { tag: "completion pending", properties: { completionPending: true }, made: ["resourceCompletionCheckBox"],
                  parts: parts },
                { tag: "damaged copy", properties: { isDamaged: true }, made: ["resourceDownloadAction"], parts: parts },
                { tag: "shareable PDF", properties: { type: "PDF", showExport: true }, made: ["resourceExportButton"],
                  parts: parts },
                { tag: "quiz", properties: { type: "QUIZ", contextText: "Available now" }, made: ["resourceContextLabel"],
                  parts: parts },
                { tag: "quality options", properties: { supplementaryMetadata: "2 quality options" },
                  made: ["resourceSupplementaryMetadata"], parts: parts },
                { tag: "progress", properties: { progress: 0.5 }, made: ["resourceProgressFill"], parts: parts },
                { tag: "drawing attention", properties: { attentionHighlighted: true },
                  made: ["resourceHoverGlyph", "resourceListTileFocusRing"], parts: parts }
            ]
        }

        function test_partsAreMadeWhenNeeded(row) {
            const tile = makeTile(row.properties)
            for (const name of row.parts)
                compare(part(tile, name) !== null, row.made.indexOf(name) >= 0, name)
            hover(tile)
            const controls = tile.type === "QUIZ" ? [] : ["resourceCompletionCheckBox", "resourceDownloadAction"]
            for (const name of controls.concat(["resourceHoverGlyph"]))
                verify(part(tile, name) !== null, name + " comes with the pointer")
            // Kept once made.
            mouseMove(root, 1, 399)
            tryVerify(() => !tile.pointerHovered)
            verify(part(tile, "resourceHoverGlyph") !== null)
        }

        function test_sizes_data() {
            return [
                { tag: "no context line", context: "", height: 100, well: 63, pixelSize: 13, muted: false },
                { tag: "context line", context: "Starts soon", height: 116, well: 79, pixelSize: 12, muted: true }
            ]
        }

        function test_sizes(data) {
            const tile = makeTile({ contextText: data.context })
            compare(tile.implicitHeight, data.height)
            tile.height = tile.implicitHeight
            compare(part(tile, "resourceIconWell").height, data.well)
            // Made only for a context line.
            const context = part(tile, "resourceContextLabel")
            compare(context !== null && context.visible, data.context !== "")
            const primary = part(tile, "resourcePrimaryMetadata")
            compare(primary.font.pixelSize, data.pixelSize)
            compare(primary.color, data.muted ? Theme.textMuted : Theme.textSecondary)
        }

        function test_compactWell_data() {
            return [
                { tag: "399 px", width: 399, well: 40, resting: 20, hover: 26 },
                { tag: "400 px", width: 400, well: 64, resting: 28, hover: 38 }
            ]
        }

        function test_compactWell(data) {
            const tile = makeTile({ width: data.width })
            compare(part(tile, "resourceIconWell").width, data.well)
            compare(part(tile, "resourceRestingGlyph").width, data.resting)
            // The hover glyph comes with the pointer.
            compare(part(tile, "resourceHoverGlyph"), null)
            hover(tile)
            compare(part(tile, "resourceHoverGlyph").width, data.hover)
        }

        // Where a click lands, and what the tile reports for it.
        function test_clickRouting_data() {
            return [
                { tag: "title", target: "resourceTitleLabel", clicked: 1 },
                { tag: "metadata", target: "resourcePrimaryMetadata", clicked: 1 },
                { tag: "card", target: "resourceListTileVisual", clicked: 1 },
                { tag: "empty box at rest", target: "resourceCompletionPlace", clicked: 0, toggled: [true] },
                { tag: "check box", target: "resourceCompletionCheckBox", pointed: true, clicked: 0, toggled: [true] },
                { tag: "completed check box", target: "resourceCompletionCheckBox", properties: { isCompleted: true },
                  clicked: 0, toggled: [false] },
                { tag: "pending check box", target: "resourceCompletionCheckBox",
                  properties: { completionPending: true }, clicked: 1 },
                { tag: "export button", target: "resourceExportButton", properties: { showExport: true },
                  clicked: 0, exported: 1 },
                { tag: "busy export button", target: "resourceExportButton",
                  properties: { showExport: true, exportBusy: true }, clicked: 1 },
                { tag: "download icon at rest", target: "resourceDownloadSlot", clicked: 0, download: 1 },
                { tag: "download control", target: "downloadMainArea", pointed: true, clicked: 0, download: 1 },
                { tag: "disabled tile", target: "resourceTitleLabel", properties: { enabled: false }, clicked: 0 }
            ]
        }

        function test_clickRouting(data) {
            const tile = makeTile(data.properties)
            const clicked = spy(tile, "clicked")
            const toggled = spy(tile, "completionToggled")
            const exported = spy(tile, "exportClicked")
            const download = spy(tile, "downloadClicked")
            if (data.pointed)
                hover(tile)
            clickOn(part(tile, data.target))
            compare(clicked.count, data.clicked, "clicked")
            compare(toggled.count, (data.toggled || []).length, "completionToggled")
            if (data.toggled)
                compare(toggled.signalArguments[0][0], data.toggled[0])
            compare(exported.count, data.exported || 0, "exportClicked")
            compare(download.count, data.download || 0, "downloadClicked")
        }

        function test_keysOnTheFocusedTile_data() {
            return [{ tag: "return", key: Qt.Key_Return }, { tag: "enter", key: Qt.Key_Enter },
                    { tag: "space", key: Qt.Key_Space }]
        }

        function test_keysOnTheFocusedTile(data) {
            const tile = makeTile()
            const clicked = spy(tile, "clicked")
            tile.forceActiveFocus()
            verify(part(tile, "resourceListTileFocusRing").visible)
            keyClick(data.key)
            compare(clicked.count, 1)
        }

        function test_spaceOnAPendingCheckBoxEmitsNothing() {
            const tile = makeTile({ completionPending: true })
            const clicked = spy(tile, "clicked")
            const toggled = spy(tile, "completionToggled")
            part(tile, "resourceCompletionCheckBox").forceActiveFocus()
            keyClick(Qt.Key_Space)
            compare(toggled.count, 0)
            compare(clicked.count, 0)
        }

        function test_busyExport() {
            const tile = makeTile({ showExport: true, exportBusy: true })
            const button = part(tile, "resourceExportButton")
            verify(!button.enabled)
            verify(part(tile, "resourceExportSpinner").visible)
            verify(!part(tile, "resourceExportIcon").visible)
            compare(button.Accessible.name, "Saving PDF")
            // The tool tip is made when the button is first pointed at.
            compare(part(tile, "resourceExportToolTip"), null)
            mouseMove(button, button.width / 2, button.height / 2)
            tryVerify(() => part(tile, "resourceExportToolTip") !== null)
            compare(part(tile, "resourceExportToolTip").text, "Saving PDF…")
            tile.exportBusy = false
            compare(button.Accessible.name, "Save PDF as…")
            compare(part(tile, "resourceExportToolTip").text, "Save PDF as…")
            const spinner = part(tile, "resourceExportSpinner")
            verify(spinner === null || !spinner.visible, "no spinner once the export is over")
        }

        function test_disabledTileShowsNoHover() {
            const tile = makeTile({ enabled: false })
            const card = part(tile, "resourceListTileVisual")
            mouseMove(card, card.width / 2, card.height / 2)
            verify(!tile.pointerHovered)
            compare(card.color, Theme.surface)
            compare(card.scale, 1)
        }

        function test_supplementaryMetadataFits() {
            const tile = makeTile({ metadata: "12 MB", supplementaryMetadata: "2 quality options · 8 MB each" })
            const row = part(tile, "resourceMetadataRow")
            const primary = part(tile, "resourcePrimaryMetadata")
            const supplementary = part(tile, "resourceSupplementaryMetadata")
            const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", testCase)
            metrics.font = primary.font
            metrics.text = "12 MB"
            const primaryWidth = metrics.advanceWidth
            metrics.text = " · 2 quality options · 8 MB each"
            const needed = primaryWidth + metrics.advanceWidth
            metrics.destroy()
            // The row is the tile's width less everything around it.
            const around = tile.width - row.width
            tile.width = needed - 0.5 + around
            verify(tile.supplementaryMetadataFits, "both fit with the half pixel")
            verify(supplementary.visible)
            tile.width = needed - 1.5 + around
            verify(!tile.supplementaryMetadataFits, "one pixel less and it goes")
            verify(!supplementary.visible)
            compare(tile.Accessible.description, "12 MB · 2 quality options · 8 MB each")
        }

        // Made wide enough from the start, the tile shows the supplementary text right after the
        // primary text and never over it; in Arabic the two change sides.
        function test_supplementaryMetadataBesideThePrimary_data() {
            return [{ tag: "left to right", mirrored: false }, { tag: "right to left", mirrored: true }]
        }

        function test_supplementaryMetadataBesideThePrimary(row) {
            const tile = makeTile({ width: 800, metadata: "0:04", supplementaryMetadata: "2 quality options · 0.2–0.4 MB each",
                                    "LayoutMirroring.enabled": row.mirrored, "LayoutMirroring.childrenInherit": true })
            const metadata = part(tile, "resourceMetadataRow")
            const primary = part(tile, "resourcePrimaryMetadata")
            const supplementary = part(tile, "resourceSupplementaryMetadata")
            tryVerify(() => supplementary.visible)
            const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", testCase)
            metrics.font = primary.font
            metrics.text = "0:04"
            const primaryText = metrics.advanceWidth
            metrics.destroy()
            compare(supplementary.width, supplementary.implicitWidth)
            compare(primary.width + supplementary.width, metadata.width)
            if (row.mirrored) {
                compare(primary.x, supplementary.width)
                compare(supplementary.x + supplementary.width, metadata.width - primaryText)
            } else {
                compare(primary.x, 0)
                compare(supplementary.x, primaryText)
            }
            verify(primary.width >= primaryText, "the primary text is whole")
        }

        // The separator stands only before a supplementary text. A tile's row may come to show
        // another resource, whose text is empty: the label made for the first stays, and must
        // not leave " · " behind at the end of the line.
        function test_noSeparatorWithoutSupplementaryText_data() {
            const options = "1 quality option · 1.0 MB each"
            return [
                { tag: "a PDF that never had one", type: "PDF", metadata: "0.0 MB · 1 pages", texts: [""],
                  shown: "0.0 MB · 1 pages" },
                { tag: "a quiz where a lecture with options was", type: "QUIZ",
                  metadata: "Timed · Mixed · 2 questions · 30:00", texts: [options, ""],
                  shown: "Timed · Mixed · 2 questions · 30:00" },
                { tag: "a lecture whose options went", type: "VIDEO", metadata: "0:06", texts: [options, ""],
                  shown: "0:06" },
                { tag: "a lecture whose options came", type: "VIDEO", metadata: "0:06", texts: ["", options],
                  shown: "0:06 · " + options },
                { tag: "options that went and came back", type: "VIDEO", metadata: "0:06",
                  texts: [options, "", options], shown: "0:06 · " + options }
            ]
        }

        function test_noSeparatorWithoutSupplementaryText(row) {
            const tile = makeTile({ width: 800, type: row.type, metadata: row.metadata,
                                    supplementaryMetadata: row.texts[0] })
            for (const text of row.texts.slice(1))
                tile.supplementaryMetadata = text
            const metadataRow = part(tile, "resourceMetadataRow")
            const primary = part(tile, "resourcePrimaryMetadata")
            const supplementary = part(tile, "resourceSupplementaryMetadata")
            const withText = tile.supplementaryMetadata !== ""
            compare(supplementary !== null, row.texts.some(text => text !== ""), "made once there was a text")
            const shownSupplement = supplementary !== null && supplementary.visible ? supplementary.text : ""
            compare(primary.text + shownSupplement, row.shown)
            verify(!/·\s*$/.test(primary.text + shownSupplement), "no separator ends the line")
            compare(tile.supplementaryMetadataFits, withText)
            // Without a supplement the primary text has the whole row.
            compare(primary.width, withText ? metadataRow.width - supplementary.width : metadataRow.width)
            compare(tile.Accessible.description, row.shown)
        }

        // The context line takes its room only while there is a context: a row that showed a quiz
        // and comes to show a PDF keeps the line made for the quiz, hidden, and its metadata
        // stands right under its title again.
        function test_contextLineOnlyWithAContext_data() {
            return [
                { tag: "a PDF where a quiz was", contexts: ["Available now", ""] },
                { tag: "a quiz where a PDF was", contexts: ["", "Available now"] },
                { tag: "a quiz again", contexts: ["Available now", "", "Starts 12 Jan 2025, 10:00"] }
            ]
        }

        function test_contextLineOnlyWithAContext(row) {
            const tile = makeTile({ contextText: row.contexts[0] })
            for (const context of row.contexts.slice(1))
                tile.contextText = context
            const shown = tile.contextText !== ""
            const title = part(tile, "resourceTitleLabel")
            const context = part(tile, "resourceContextLabel")
            const metadata = part(tile, "resourceMetadataRow")
            compare(context !== null, row.contexts.some(text => text !== ""), "made once there was a context")
            compare(context !== null && context.visible, shown)
            compare(tile.implicitHeight, shown ? 116 : 100)
            // The column places its children when the scene is next polished.
            const above = shown ? context : title
            tryVerify(() => metadata.y === above.y + above.height + 4
                      && (!shown || context.y === title.y + title.height + 4), 2000,
                      "the metadata at " + metadata.y + ", right under the " + (shown ? "context" : "title")
                      + " line at " + above.y)
        }

        function test_emptyMetadataShowsTheType() {
            const tile = makeTile({ metadata: "", type: "PDF" })
            compare(part(tile, "resourcePrimaryMetadata").text, "PDF")
            compare(tile.Accessible.description, "")
            tile.supplementaryMetadata = "extra"
            compare(tile.Accessible.description, " · extra")
        }

        function test_accessibleName() {
            const tile = makeTile()
            compare(tile.Accessible.name, "Lecture title")
            tile.contextText = "Available now"
            compare(tile.Accessible.name, "Lecture title, Available now")
            // The check box comes with a hand on the tile or the keyboard's focus.
            compare(part(tile, "resourceCompletionCheckBox"), null)
            tile.forceActiveFocus()
            compare(part(tile, "resourceCompletionCheckBox").Accessible.name, "Lecture title - Completed")
        }

        function test_fillPrecedence() {
            const tile = makeTile()
            const card = part(tile, "resourceListTileVisual")
            compare(card.color, Theme.surface)
            compare(card.border.color, Theme.border)
            hover(tile)
            compare(card.color, Theme.surfaceMuted)
            compare(card.border.color, Theme.primary)
            tile.highlighted = true
            compareRgba(card.color, Theme.primary, 0.1, "match over hover")
            tile.attentionStrength = 0.2
            tile.attentionHighlighted = true
            compareRgba(card.color, Theme.primary, 0.2, "attention over match")
        }

        function test_attentionPulse() {
            SettingsController.animationSpeedMultiplier = 1
            TestSetup.holdAnimations()
            const tile = makeTile({ highlighted: true })
            tile.attentionHighlighted = true
            TestSetup.advanceAnimations(420 + 210)
            verify(tile.attentionStrength > 0.08 && tile.attentionStrength < 0.24,
                   "mid-loop: " + tile.attentionStrength)
            tile.attentionHighlighted = false
            compare(tile.attentionStrength, 0.1)
            compareRgba(part(tile, "resourceListTileVisual").color, Theme.primary, 0.1, "the match tint returns")
        }

        function test_attentionIsSteadyWithoutAnimations() {
            TestSetup.holdAnimations()
            const tile = makeTile({ attentionHighlighted: true })
            TestSetup.advanceAnimations(630)
            compare(tile.attentionStrength, 0.1)
            compareRgba(part(tile, "resourceListTileVisual").color, Theme.primary, 0.1, "steady")
        }

        function test_hoverScale_data() {
            return [{ tag: "400 px", width: 400, scale: 1.01 }, { tag: "2016 px", width: 2016, scale: 2016 / 2000 }]
        }

        function test_hoverScale(data) {
            const tile = makeTile({ x: 0, width: data.width })
            fuzzyCompare(tile.maximumSafeScale, data.scale, 1e-9)
            hover(tile)
            fuzzyCompare(part(tile, "resourceListTileVisual").scale, data.scale, 1e-9)
            compare(part(tile, "resourceHoverGlyph").opacity, 1)
            compare(part(tile, "resourceRestingGlyph").opacity, 0)
            compare(part(tile, "resourceIconWell").color, ResourceTypePresentation.hoveredWellColor())
        }

        // What the tile shows on its card stays apart from the card's fill, at rest and under the
        // pointer, in either theme: the empty completion box and a paused download's bar track.
        function test_marksStandOutOnTheCard_data() {
            const rows = []
            for (const theme of ["light", "dark"]) {
                for (const hovered of [false, true])
                    rows.push({ tag: theme + (hovered ? ", hovered" : ", at rest"), theme: theme, hovered: hovered })
            }
            return rows
        }

        function test_marksStandOutOnTheCard(row) {
            SettingsController.themeMode = row.theme
            const tile = makeTile()
            // The controls come with the pointer; the look at rest is taken once it has left.
            hover(tile)
            if (!row.hovered) {
                mouseMove(root, 1, 399)
                tryVerify(() => !tile.pointerHovered)
            }
            const control = part(tile, "resourceDownloadAction")
            control.dlState = DownloadActionControl.Paused
            control.dlProgress = 0.4
            const card = part(tile, "resourceListTileVisual")
            tryCompare(card, "color", row.hovered ? Theme.surfaceMuted : Theme.surface)
            const box = findChild(part(tile, "resourceCompletionCheckBox"), "checkBoxIndicator")
            const boxRatio = Checks.contrastRatio(box.border.color, card.color)
            verify(boxRatio >= 3, "the empty box's outline is " + boxRatio.toFixed(2) + ":1 on the card")
            const track = part(control, "downloadProgressBar")
            verify(track.visible)
            const trackRatio = Checks.contrastRatio(track.color, card.color)
            verify(trackRatio >= 2, "the bar's track is " + trackRatio.toFixed(2) + ":1 on the card")
        }

        function test_unavailableTileStillClicks() {
            const tile = makeTile({ contentAvailable: false })
            const clicked = spy(tile, "clicked")
            compare(tile.opacity, 0.62)
            clickOn(part(tile, "resourceTitleLabel"))
            compare(clicked.count, 1)
        }

        function test_progressStrip_data() {
            return [
                { tag: "below zero", language: "en", progress: -0.5, share: 0 },
                { tag: "above one", language: "en", progress: 1.5, share: 1 },
                { tag: "half", language: "en", progress: 0.5, share: 0.5 },
                { tag: "half in arabic", language: "ar", progress: 0.5, share: 0.5 }
            ]
        }

        function test_progressStrip(data) {
            SettingsController.language = data.language
            const tile = makeTile({ progress: data.progress })
            const fill = part(tile, "resourceProgressFill")
            // The fill is made once there is progress to show.
            if (data.share === 0) {
                verify(fill === null || fill.width === 0)
                return
            }
            const track = fill.parent
            compare(fill.width, track.width * data.share)
            compare(fill.mapToItem(tile, 0, 0).x, track.mapToItem(tile, 0, 0).x, "grows from the left")
        }

        function test_rowRunsRightToLeftInArabic() {
            SettingsController.language = "ar"
            const tile = makeTile()
            const well = part(tile, "resourceIconWell")
            const action = part(tile, "resourceDownloadSlot")
            verify(well.mapToItem(tile, 0, 0).x > action.mapToItem(tile, 0, 0).x, "the well at the right")
        }

        function test_quizType_data() {
            return [
                { tag: "QUIZ", type: "QUIZ", shown: false },
                { tag: "quiz", type: "quiz", shown: true }
            ]
        }

        function test_quizType(data) {
            const tile = makeTile({ type: data.type })
            compare(part(tile, "resourceCompletionPlace").visible, data.shown)
            compare(part(tile, "resourceDownloadSlot").visible, data.shown)
            compare(part(tile, "resourceRestingGlyph").source.toString(),
                    "qrc:/qt/qml/Quorin/assets/icons/quiz-glass.svg")
        }
    }
}
