import QtQuick
import QtTest
import Quorin
import Quorin.Controllers

Item {
    id: root

    width: 200
    height: 200

    Rectangle {
        id: boundWell

        color: ResourceTypePresentation.hoveredWellColor()
    }

    TestCase {
        name: "ResourceTypePresentation"
        when: windowShown

        function init() {
            failOnWarning(/.*/)
        }

        function cleanupTestCase() {
            SettingsController.themeMode = "system"
        }

        function compareColor(actual, red, green, blue, alpha, message) {
            fuzzyCompare(actual.r, red / 255, 0.003, message + " red")
            fuzzyCompare(actual.g, green / 255, 0.003, message + " green")
            fuzzyCompare(actual.b, blue / 255, 0.003, message + " blue")
            fuzzyCompare(actual.a, alpha, 0.003, message + " alpha")
        }

        function test_normalized_data() {
            return [
                { tag: "undefined", value: undefined, expected: "VIDEO" },
                { tag: "null", value: null, expected: "VIDEO" },
                { tag: "empty", value: "", expected: "VIDEO" },
                { tag: "zero", value: 0, expected: "VIDEO" },
                { tag: "false", value: false, expected: "VIDEO" },
                { tag: "unknown type", value: "AUDIO", expected: "VIDEO" },
                { tag: "leading blank", value: " PDF", expected: "VIDEO" },
                { tag: "video", value: "VIDEO", expected: "VIDEO" },
                { tag: "lower-case pdf", value: "pdf", expected: "PDF" },
                { tag: "mixed-case quiz", value: "Quiz", expected: "QUIZ" }
            ]
        }

        function test_normalized(data) {
            compare(ResourceTypePresentation.normalized(data.value), data.expected)
        }

        function test_glyphAndWell_data() {
            return [
                { tag: "video", type: "VIDEO", icon: "play-glass.svg", rgb: [33, 150, 243], alpha: 0.1 },
                { tag: "unknown", type: "AUDIO", icon: "play-glass.svg", rgb: [33, 150, 243], alpha: 0.1 },
                { tag: "pdf", type: "PDF", icon: "pdf-glass.svg", rgb: [244, 67, 54], alpha: 0.1 },
                { tag: "lower-case quiz", type: "quiz", icon: "quiz-glass.svg", rgb: [139, 92, 246], alpha: 0.16 }
            ]
        }

        function test_glyphAndWell(data) {
            compare(ResourceTypePresentation.iconSource(data.type),
                    "qrc:/qt/qml/Quorin/assets/icons/" + data.icon)
            for (const mode of ["dark", "light"]) {
                SettingsController.themeMode = mode
                compareColor(ResourceTypePresentation.wellColor(data.type), data.rgb[0], data.rgb[1], data.rgb[2],
                             data.alpha, mode)
            }
        }

        function test_hoveredWellFollowsTheTheme() {
            SettingsController.themeMode = "dark"
            compareColor(ResourceTypePresentation.hoveredWellColor(), 0, 0, 0, 0.62, "dark")
            compareColor(boundWell.color, 0, 0, 0, 0.62, "bound, dark")
            SettingsController.themeMode = "light"
            compareColor(ResourceTypePresentation.hoveredWellColor(), 15, 23, 42, 0.78, "light")
            compareColor(boundWell.color, 15, 23, 42, 0.78, "bound, light")
        }
    }
}
