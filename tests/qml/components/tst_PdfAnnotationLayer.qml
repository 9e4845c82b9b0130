import QtQuick
import QtTest
import Quorin
import Quorin.Testing

// The pen layer on its own, over a real flickable of two page items (a portrait and a landscape
// page, half size, 20 px apart) and providers over them: mapping between the layer and the pages,
// pen strokes and erase requests from real mouse input, the scroll surface held during a gesture,
// what the canvas paints, and the cursor and the buttons it leaves to what lies beneath.
Item {
    id: root

    width: 800
    height: 640

    TestCase {
        id: testCase

        name: "PdfAnnotationLayer"
        when: windowShown

        property var scene: null

        Component {
            id: sceneComponent

            Item {
                id: sceneRoot

                property real pageScale: 0.5
                property bool secondPageLaidOut: true
                property int pageClicks: 0
                property int pageButtons: 0
                property alias flickable: flick
                property alias pen: annotationLayer
                property alias firstPage: page0
                property alias secondPage: page1
                property alias exclusion: exclusionItem

                width: 800
                height: 640

                Flickable {
                    id: flick

                    anchors.fill: parent
                    boundsBehavior: Flickable.StopAtBounds
                    contentWidth: 900
                    contentHeight: 2000

                    Rectangle {
                        id: page0

                        x: 20
                        y: 20
                        width: 612 * sceneRoot.pageScale
                        height: 792 * sceneRoot.pageScale
                        color: "white"

                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.AllButtons
                            onPressed: mouse => {
                                sceneRoot.pageClicks += 1
                                sceneRoot.pageButtons |= mouse.button
                            }
                        }
                    }

                    Rectangle {
                        id: page1

                        x: 20
                        y: page0.y + page0.height + 20
                        width: 792 * sceneRoot.pageScale
                        height: 612 * sceneRoot.pageScale
                        color: "white"
                    }
                }

                PdfAnnotationLayer {
                    id: annotationLayer

                    anchors.fill: parent
                    annotationMode: true
                    pageCount: 2
                    scrollSurface: flick
                    inputExclusionItem: exclusionItem
                    pageDelegateProvider: page => page === 0 ? page0 : sceneRoot.secondPageLaidOut ? page1 : null
                    pageSizeProvider: page => page === 0 ? Qt.size(612, 792) : Qt.size(792, 612)
                }

                // Over page 0, above the layer, as the viewer's bar is.
                Rectangle {
                    id: exclusionItem

                    x: 200
                    y: 300
                    width: 120
                    height: 60
                    color: "transparent"
                }
            }
        }

        Component {
            id: spyComponent

            SignalSpy {}
        }

        function init() {
            scene = createTemporaryObject(sceneComponent, root)
            verify(scene)
            waitForRendering(scene)
        }

        function cleanup() {
            TestSetup.releaseAnimations()
        }

        function spy(signalName) {
            return createTemporaryObject(spyComponent, testCase, { target: scene.pen, signalName: signalName })
        }

        function inputArea() {
            const area = findChild(scene.pen, "pdfAnnotationInputArea")
            verify(area)
            return area
        }

        // Runs gesture steps through the real mouse, or straight through the layer's functions where
        // positions finer than a pixel matter.
        function perform(steps, direct) {
            for (const step of steps) {
                if (step.op === "mode") {
                    scene.pen.annotationMode = step.on
                } else if (direct) {
                    const call = { press: "beginInput", move: "continueInput", release: "finishInput" }[step.op]
                    scene.pen[call](step.x, step.y)
                } else if (step.op === "press") {
                    mousePress(scene.pen, step.x, step.y, Qt.LeftButton)
                } else if (step.op === "move") {
                    mouseMove(scene.pen, step.x, step.y, -1, Qt.LeftButton)
                } else {
                    mouseRelease(scene.pen, step.x, step.y, Qt.LeftButton)
                }
            }
        }

        // A point of page 0 from overlay coordinates at half size, the flickable at rest.
        function pagePoint(page, x, y) {
            const top = page === 0 ? 20 : 436
            return { valid: true, page: page, x: (x - 20) * 2, y: (y - top) * 2 }
        }

        // The white of the pages beneath, where the layer painted nothing.
        function blank(pixel) {
            return pixel.r > 0.95 && pixel.g > 0.95 && pixel.b > 0.95
        }

        function test_nothingWithoutPages_data() {
            return [
                { tag: "no pages", change: { pageCount: 0 } },
                { tag: "no item provider", change: { pageDelegateProvider: null } },
                { tag: "no size provider", change: { pageSizeProvider: null } }
            ]
        }

        function test_nothingWithoutPages(row) {
            const completed = spy("strokeCompleted")
            for (const key in row.change)
                scene.pen[key] = row.change[key]
            scene.pen.strokes = [{ page: 0, color: "#F44336", points: [pagePoint(0, 60, 60), pagePoint(0, 200, 200)] }]
            perform([{ op: "press", x: 60, y: 60 }, { op: "move", x: 100, y: 100 }, { op: "move", x: 150, y: 150 },
                     { op: "release", x: 150, y: 150 }])
            compare(completed.count, 0)
            compare(scene.pen.inputGestureActive, false)
            compare(scene.flickable.interactive, true)
            const image = grabImage(scene.pen)
            for (const spot of [[60, 60], [100, 100], [130, 130]])
                verify(blank(image.pixel(spot[0], spot[1])), "nothing painted at " + spot)
        }

        function test_pen_data() {
            return [
                { tag: "a click", steps: [{ op: "press", x: 100, y: 100 }, { op: "release", x: 100, y: 100 }],
                  strokes: 0 },
                { tag: "a drag", steps: [{ op: "press", x: 60, y: 60 }, { op: "move", x: 80, y: 80 },
                                         { op: "move", x: 100, y: 90 }, { op: "release", x: 120, y: 100 }],
                  strokes: 1, points: [[60, 60], [80, 80], [100, 90], [120, 100]] },
                { tag: "a release elsewhere with no move", steps: [{ op: "press", x: 60, y: 60 },
                                                                   { op: "release", x: 150, y: 200 }],
                  strokes: 1, points: [[60, 60], [150, 200]] },
                { tag: "a release within 0.01 units", direct: true,
                  steps: [{ op: "press", x: 60, y: 60 }, { op: "move", x: 80, y: 80 },
                          { op: "release", x: 80.004, y: 79.996 }],
                  strokes: 1, points: [[60, 60], [80, 80]] },
                { tag: "a release 0.02 units away on x", direct: true,
                  steps: [{ op: "press", x: 60, y: 60 }, { op: "move", x: 80, y: 80 },
                          { op: "release", x: 80.01, y: 80 }],
                  strokes: 1, points: [[60, 60], [80, 80], [80.01, 80]] },
                { tag: "off the page, over the gap, onto the next and back",
                  steps: [{ op: "press", x: 60, y: 380 }, { op: "move", x: 60, y: 400 }, { op: "move", x: 60, y: 425 },
                          { op: "move", x: 60, y: 450 }, { op: "move", x: 70, y: 405 },
                          { op: "release", x: 70, y: 405 }],
                  strokes: 1, points: [[60, 380], [60, 400], [70, 405]] },
                { tag: "onto the excluded item",
                  steps: [{ op: "press", x: 170, y: 330 }, { op: "move", x: 185, y: 330 }, { op: "move", x: 210, y: 330 },
                          { op: "release", x: 250, y: 330 }],
                  strokes: 1, points: [[170, 330], [185, 330]] },
                { tag: "a press on the excluded item",
                  steps: [{ op: "press", x: 250, y: 330 }, { op: "move", x: 100, y: 100 },
                          { op: "release", x: 100, y: 120 }],
                  strokes: 0 },
                { tag: "annotation mode off mid-drag",
                  steps: [{ op: "press", x: 60, y: 60 }, { op: "move", x: 80, y: 80 }, { op: "move", x: 90, y: 90 },
                          { op: "mode", on: false }],
                  strokes: 0 }
            ]
        }

        function test_pen(row) {
            const completed = spy("strokeCompleted")
            const erased = spy("eraseRequested")
            scene.pen.toolColor = "#2196F3"
            let sawSuspension = false
            scene.flickable.interactiveChanged.connect(() => sawSuspension = sawSuspension || !scene.flickable.interactive)
            perform(row.steps, row.direct)
            compare(completed.count, row.strokes)
            compare(erased.count, 0)
            compare(scene.pen.inputGestureActive, false)
            compare(scene.pen.currentPage, -1)
            compare(scene.pen.currentStroke.length, 0)
            compare(scene.pen.scrollSurfaceSuspended, false)
            compare(scene.flickable.interactive, true, "the surface is given back")
            if (row.tag === "a press on the excluded item")
                verify(!sawSuspension, "nothing was suspended")
            if (row.strokes === 0)
                return
            const stroke = completed.signalArguments[0][0]
            compare(Object.keys(stroke), ["page", "color", "points"])
            compare(stroke.page, 0)
            compare(stroke.color, "#2196F3")
            compare(stroke.points.length, row.points.length)
            for (let index = 0; index < row.points.length; ++index) {
                const point = stroke.points[index]
                compare(Object.keys(point), ["valid", "page", "x", "y"])
                const expected = pagePoint(0, row.points[index][0], row.points[index][1])
                compare(point.valid, true)
                compare(point.page, 0)
                fuzzyCompare(point.x, expected.x, 1e-6)
                fuzzyCompare(point.y, expected.y, 1e-6)
            }
        }

        function test_eraser_data() {
            return [
                { tag: "half size", pageScale: 0.5, radius: 40 },
                { tag: "full size", pageScale: 1, radius: 20 }
            ]
        }

        function test_eraser(row) {
            scene.pageScale = row.pageScale
            scene.pen.toolColor = "ERASER"
            const completed = spy("strokeCompleted")
            const erased = spy("eraseRequested")
            const first = scene.firstPage
            const second = scene.secondPage
            // Down page 0, across the gap, onto page 1, with the gap in view.
            scene.flickable.contentY = first.y + first.height - 300
            const top = -scene.flickable.contentY
            const x = 60
            const steps = [first.y + first.height - 10, first.y + first.height - 2, first.y + first.height + 10,
                           second.y + 2, second.y + 10].map(y => y + top)
            mousePress(scene.pen, x, steps[0], Qt.LeftButton)
            verify(scene.pen.inputGestureActive)
            for (const y of steps.slice(1))
                mouseMove(scene.pen, x, y, -1, Qt.LeftButton)
            mouseRelease(scene.pen, x, steps[steps.length - 1], Qt.LeftButton)
            compare(completed.count, 0, "the eraser never completes a stroke")
            compare(erased.count, 4, "every step that lands on a page, none over the gap")
            const pages = []
            for (let index = 0; index < erased.count; ++index) {
                const point = erased.signalArguments[index][0]
                const radius = erased.signalArguments[index][1]
                verify(point.valid)
                pages.push(point.page)
                const item = point.page === 0 ? first : second
                const pageWidth = point.page === 0 ? 612 : 792
                fuzzyCompare(radius, 20 * pageWidth / item.width, 1e-9)
                fuzzyCompare(radius, row.radius, 1e-9)
            }
            compare(pages, [0, 0, 1, 1])
            compare(scene.flickable.interactive, true)
        }

        function test_eraserRadiusWithoutItem_data() {
            return [
                { tag: "scale 1", renderScale: 1, radius: 20 },
                { tag: "scale 2", renderScale: 2, radius: 10 },
                { tag: "scale 0", renderScale: 0, radius: 2000 }
            ]
        }

        function test_eraserRadiusWithoutItem(row) {
            scene.pen.renderScale = row.renderScale
            scene.secondPageLaidOut = false
            fuzzyCompare(scene.pen.eraserRadiusPoints(1), row.radius, 1e-9)
            fuzzyCompare(scene.pen.eraserRadiusPoints(7), row.radius, 1e-9)
            fuzzyCompare(scene.pen.eraserRadiusPoints(0), 40, 1e-9)
        }

        function test_scrollSurfaceHeld() {
            const flick = scene.flickable
            TestSetup.holdAnimations()
            flick.flick(0, -3000)
            TestSetup.advanceAnimations(50)
            wait(0)
            verify(flick.flicking, "a flick under way")
            verify(flick.contentY > 0)
            mousePress(scene.pen, 60, 200, Qt.LeftButton)
            compare(flick.interactive, false)
            compare(scene.pen.scrollSurfaceSuspended, true)
            const held = flick.contentY
            // The flick's clock runs on: a flick still under way would move the content.
            TestSetup.advanceAnimations(200)
            wait(0)
            compare(flick.contentY, held)
            compare(flick.flicking, false)
            mouseRelease(scene.pen, 80, 80, Qt.LeftButton)
            compare(flick.interactive, true)

            // A surface the host had made still stays still.
            flick.interactive = false
            mousePress(scene.pen, 60, 60, Qt.LeftButton)
            compare(scene.pen.scrollSurfaceSuspended, true)
            compare(scene.pen.scrollSurfaceWasInteractive, false)
            mouseRelease(scene.pen, 80, 80, Qt.LeftButton)
            compare(flick.interactive, false)
            compare(scene.pen.scrollSurfaceSuspended, false)
        }

        function test_replacedSurfaceIsLeftAlone() {
            const flick = scene.flickable
            scene.pen.beginInput(60, 60)
            compare(flick.interactive, false)
            scene.pen.scrollSurface = null
            compare(scene.pen.scrollSurfaceSuspended, false)
            compare(scene.pen.scrollSurfaceWasInteractive, true)
            scene.pen.finishInput(80, 80)
            compare(flick.interactive, false, "the layer no longer holds it, so it touches it no more")
            flick.interactive = true
        }

        function test_mapping_data() {
            return [
                { tag: "top-left corner", x: 20, y: 20, answer: { valid: true, page: 0, x: 0, y: 0 } },
                { tag: "bottom-right corner", x: 326, y: 416, answer: { valid: true, page: 0, x: 612, y: 792 } },
                { tag: "inside page 1", x: 40, y: 446, answer: { valid: true, page: 1, x: 40, y: 20 } },
                { tag: "the gap", x: 100, y: 426, answer: { valid: false, page: -1, x: 0, y: 0 } },
                { tag: "left of the pages", x: 19, y: 100, answer: { valid: false, page: -1, x: 0, y: 0 } },
                { tag: "page 1 only, on page 0", x: 60, y: 60, page: 1, answer: { valid: false, page: -1, x: 0, y: 0 } },
                { tag: "page 0 only", x: 60, y: 60, page: 0, answer: { valid: true, page: 0, x: 80, y: 80 } }
            ]
        }

        function test_mapping(row) {
            const answer = row.page === undefined ? scene.pen.overlayPointToPage(row.x, row.y)
                                                  : scene.pen.overlayPointToPage(row.x, row.y, row.page)
            compare(JSON.stringify(answer), JSON.stringify(row.answer))
            if (!row.answer.valid)
                return
            const back = scene.pen.pagePointToOverlay(answer)
            fuzzyCompare(back.x, row.x, 1e-9)
            fuzzyCompare(back.y, row.y, 1e-9)
        }

        function test_touchingPagesGoToTheLowerIndex() {
            scene.secondPage.y = scene.firstPage.y + scene.firstPage.height
            const answer = scene.pen.overlayPointToPage(100, 416)
            compare(answer.page, 0)
            compare(answer.y, 792)
            compare(scene.pen.overlayPointToPage(100, 417).page, 1)
        }

        function test_overlayWithoutItem_data() {
            return [
                { tag: "page without item", point: { page: 1, x: 10, y: 10 } },
                { tag: "out of range", point: { page: 2, x: 10, y: 10 } },
                { tag: "no page", point: { x: 10, y: 10 } },
                { tag: "not a number", point: { page: 0, x: "left", y: 10 } },
                { tag: "missing", point: null }
            ]
        }

        function test_overlayWithoutItem(row) {
            scene.secondPageLaidOut = false
            const answer = scene.pen.pagePointToOverlay(row.point)
            verify(isNaN(answer.x) && isNaN(answer.y))
        }

        // How many pixels of the column from fromY to toY are mostly the line's red.
        function thickness(image, x, fromY, toY) {
            let count = 0
            for (let y = fromY; y <= toY; ++y) {
                if (image.pixel(x, y).g < 0.5)
                    count += 1
            }
            return count
        }

        function test_painting_data() {
            return [
                { tag: "scale 1", scale: 1, width: 4 },
                { tag: "scale 2", scale: 2, width: 8 }
            ]
        }

        function test_painting(row) {
            scene.pageScale = 0.5 * row.scale
            scene.pen.renderScale = row.scale
            // A line at overlay y 100, without a colour.
            const y = (100 - 20) / scene.pageScale
            scene.pen.strokes = [{ page: 0, points: [{ valid: true, page: 0, x: 40, y: y },
                                                       { valid: true, page: 0, x: 400, y: y }] }]
            waitForRendering(scene.pen)
            const image = grabImage(scene.pen)
            const x = 20 + 200 * scene.pageScale
            verify(Qt.colorEqual(image.pixel(x, 100), "#ff0000"), "red: " + image.pixel(x, 100))
            compare(thickness(image, x, 80, 120), row.width)
        }

        function test_strokeOfAPageWithoutItem() {
            scene.secondPageLaidOut = false
            scene.pen.strokes = [{ page: 1, color: "#4CAF50",
                                     points: [pagePoint(1, 60, 480), pagePoint(1, 200, 480)] }]
            waitForRendering(scene.pen)
            verify(blank(grabImage(scene.pen).pixel(130, 480)))
            scene.secondPageLaidOut = true
            verify(blank(grabImage(scene.pen).pixel(130, 480)), "drawn only when asked again")
            scene.pen.requestPaint()
            waitForRendering(scene.pen)
            tryVerify(() => Qt.colorEqual(grabImage(scene.pen).pixel(130, 480), "#4CAF50"), 60000)
        }

        function test_strokeStaysOnItsSpotAfterAScroll() {
            scene.pen.strokes = [{ page: 0, color: "#2196F3", points: [pagePoint(0, 60, 200), pagePoint(0, 250, 200)] }]
            waitForRendering(scene.pen)
            tryVerify(() => Qt.colorEqual(grabImage(scene.pen).pixel(150, 200), "#2196F3"), 60000)
            scene.flickable.contentY = 60
            scene.pen.requestPaint()
            waitForRendering(scene.pen)
            tryVerify(() => Qt.colorEqual(grabImage(scene.pen).pixel(150, 140), "#2196F3"), 60000)
            verify(blank(grabImage(scene.pen).pixel(150, 200)))
            const spot = scene.pen.pagePointToOverlay(pagePoint(0, 150, 200))
            compare(spot.y, 140)
        }

        function test_cursorOverPagesAndExclusion() {
            const area = inputArea()
            const pen = findChild(scene.pen, "pdfAnnotationPenCursor")
            verify(pen)
            mouseMove(scene.pen, 100, 150)
            compare(area.cursorShape, Qt.BlankCursor)
            verify(pen.visible)
            const topLeft = pen.mapToItem(scene.pen, 0, 0)
            compare(topLeft.x, 100 - 3)
            compare(topLeft.y + pen.height, 150 + 3)
            compare(pen.width, 28)
            compare(pen.height, 28)
            mouseMove(scene.pen, 250, 330)
            compare(area.cursorShape, Qt.ArrowCursor)
            verify(!pen.visible)
            // The exclusion applies only while enabled.
            scene.pen.inputExclusionEnabled = false
            compare(area.cursorShape, Qt.BlankCursor)
            mouseMove(scene.pen, 251, 331)
            verify(pen.visible)
        }

        function test_readingModeLeavesInputBeneath() {
            scene.pen.annotationMode = false
            const area = inputArea()
            verify(!area.visible)
            verify(!area.enabled)
            const completed = spy("strokeCompleted")
            mousePress(scene.pen, 60, 60, Qt.LeftButton)
            mouseMove(scene.pen, 100, 100, -1, Qt.LeftButton)
            mouseRelease(scene.pen, 100, 100, Qt.LeftButton)
            compare(scene.pageClicks, 1)
            compare(completed.count, 0)
            compare(scene.pen.inputGestureActive, false)
        }

        function test_otherButtonsAndTheWheelPassThrough() {
            mouseClick(scene.pen, 60, 60, Qt.RightButton)
            mouseClick(scene.pen, 60, 60, Qt.MiddleButton)
            compare(scene.pageClicks, 2)
            compare(scene.pageButtons, Qt.RightButton | Qt.MiddleButton)
            compare(scene.pen.inputGestureActive, false)
            mouseClick(scene.pen, 60, 60, Qt.LeftButton)
            compare(scene.pageClicks, 2, "the left button is the layer's")
            const before = scene.flickable.contentY
            mouseWheel(scene.pen, 100, 100, 0, -240)
            tryVerify(() => scene.flickable.contentY > before, 60000, "the wheel scrolls the pages")
        }
    }
}
