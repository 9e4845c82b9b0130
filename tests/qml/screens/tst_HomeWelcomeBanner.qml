import QtQuick
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// The welcome banner on the real identity, whose profile the fixture server answers.
Item {
    id: root

    width: 800
    height: 400

    readonly property string profilePath: "users/me?include=enrollments"

    function profileNamed(name) {
        return { id: "u-1", fullName: name, enrollments: [] }
    }

    Component {
        id: bannerComponent

        HomeWelcomeBanner {
            width: 600
        }
    }

    // A text left to guess its format: an image tag in it is fetched.
    Component {
        id: richTextProbe

        Text {}
    }

    TestCase {
        name: "HomeWelcomeBanner"
        when: windowShown

        function init() {
            failOnWarning(/.?/)
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            Fixture.reset()
            Fixture.respond(root.profilePath, 200, root.profileNamed("Sara Omar"))
            Fixture.respond("notifications/unread-count", 200, { count: 0 })
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
        }

        function cleanup() {
            SettingsController.language = "en"
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function makeBanner(properties) {
            const banner = createTemporaryObject(bannerComponent, root, properties || {})
            verify(banner)
            return banner
        }

        // The identity holds the profile with this name.
        function loadName(name) {
            Fixture.respond(root.profilePath, 200, root.profileNamed(name))
            UserIdentity.fetchProfile()
            tryCompare(UserIdentity, "loading", false, 60000)
            compare(UserIdentity.fullName, name.trim())
        }

        function test_initials_data() {
            return [
                { tag: "empty", name: "", initials: "Q" },
                { tag: "blank", name: "   ", initials: "Q" },
                { tag: "one word", name: "ahmed", initials: "A" },
                { tag: "three words", name: "ahmed mohamed ali", initials: "AA" },
                { tag: "tab and no-break space", name: "Sara\t \u00A0Omar", initials: "SO" },
                { tag: "sharp s", name: "ßa x", initials: "SSX" },
                { tag: "Arabic", name: "أحمد علي", initials: "أع" },
                { tag: "outside the basic plane", name: "\u{1D49C}mir Zed", initials: "\u{1D49C}Z" }
            ]
        }

        function test_initials(row) {
            const banner = makeBanner()
            compare(banner.initials(row.name), row.initials)
        }

        function test_greeting_data() {
            return [
                { tag: "00:00", hour: 0, minute: 0, greeting: "Good morning" },
                { tag: "11:59", hour: 11, minute: 59, greeting: "Good morning" },
                { tag: "12:00", hour: 12, minute: 0, greeting: "Good afternoon" },
                { tag: "16:59", hour: 16, minute: 59, greeting: "Good afternoon" },
                { tag: "17:00", hour: 17, minute: 0, greeting: "Good evening" },
                { tag: "23:59", hour: 23, minute: 59, greeting: "Good evening" }
            ]
        }

        function test_greeting(row) {
            const banner = makeBanner()
            compare(banner.greeting(new Date(2026, 4, 12, row.hour, row.minute)), row.greeting)
        }

        function test_firstLineFollowsTheIdentity() {
            loadName("Sara Omar")
            const banner = makeBanner()
            const line = named(banner, "homeWelcomeGreeting")
            compare(line.text, banner.greeting() + ", Sara Omar")
            compare(named(banner, "homeWelcomeInitials").text, "SO")
            compare(named(banner, "homeWelcomePrompt").text, "Ready for your next lesson?")

            // A second fetch, held: the line waits, the avatar keeps the known name.
            Fixture.script(root.profilePath, [{ status: 200, body: root.profileNamed("Sara Omar"), held: true }])
            UserIdentity.fetchProfile()
            compare(line.text, "Loading...")
            compare(named(banner, "homeWelcomeInitials").text, "SO")
            Fixture.release(root.profilePath)
            tryCompare(UserIdentity, "loading", false, 60000)
            compare(line.text, banner.greeting() + ", Sara Omar")

            loadName("")
            compare(line.text, banner.greeting())
            compare(named(banner, "homeWelcomeInitials").text, "Q")
        }

        // Markup in a name is shown as written, on the line and in its tool tip alike; laid out as
        // rich text, an image tag in it would make the interface fetch the image's address.
        function test_nameIsPlainText() {
            const imagePath = "/home-banner-name.png"
            const name = "<b>Sara</b> <img src=\"" + Fixture.url(imagePath) + "\"> Omar Abdelrahman Elsayed"
            loadName(name)
            const banner = makeBanner({ width: 300 })
            const line = named(banner, "homeWelcomeGreeting")
            compare(line.textFormat, Text.PlainText)
            compare(line.text, banner.greeting() + ", " + name)
            tryVerify(() => line.truncated, 60000, "cut at 300 px")
            mouseMove(line, 10, line.height / 2)
            const toolTip = named(line, "homeWelcomeGreetingToolTip")
            tryCompare(toolTip, "visible", true, 60000)
            compare(toolTip.contentItem.text, line.text)
            verify(toolTip.contentItem.paintedWidth > 0)

            // The barrier: an image tag laid out as rich text after the tool tip showed, on the same
            // engine, whose fetch reaches the server; the name's image would have been asked for
            // before it.
            const probePath = "/media/images/physics.png?probe=home-banner"
            const probe = createTemporaryObject(richTextProbe, root, { text: "<img src=\"" + Fixture.url(probePath) + "\">" })
            verify(probe)
            tryVerify(() => Fixture.requestCount(probePath) === 1, 60000, "the probe's image is fetched")
            verify(Fixture.settle())
            compare(Fixture.requestCount(imagePath), 0)
            mouseMove(root, root.width - 5, root.height - 5)
        }

        function test_longNameIsElidedWithTheWholeInItsToolTip() {
            const name = "Sara Omar Abdelrahman Mohamed Elsayed Mahmoud Ibrahim"
            loadName(name)
            const banner = makeBanner({ width: 300 })
            const line = named(banner, "homeWelcomeGreeting")
            tryVerify(() => line.truncated, 60000, "cut at 300 px")
            verify(line.width <= 300)
            mouseMove(line, 10, line.height / 2)
            const toolTip = named(line, "homeWelcomeGreetingToolTip")
            tryCompare(toolTip, "visible", true, 60000)
            compare(toolTip.text, banner.greeting() + ", " + name)
            mouseMove(root, root.width - 5, root.height - 5)
        }

        function test_avatarStandsAtTheStartEdge_data() {
            return [{ tag: "English", language: "en", atRight: false }, { tag: "Arabic", language: "ar", atRight: true }]
        }

        function test_avatarStandsAtTheStartEdge(row) {
            SettingsController.language = row.language
            const banner = makeBanner()
            const avatar = named(banner, "homeWelcomeAvatar")
            const x = avatar.mapToItem(banner, 0, 0).x
            if (row.atRight)
                compare(x + avatar.width, banner.width - 16)
            else
                compare(x, 16)
            compare(avatar.width, 56)
            compare(avatar.radius, 28)
            compare(banner.implicitHeight, 116)
        }
    }
}
