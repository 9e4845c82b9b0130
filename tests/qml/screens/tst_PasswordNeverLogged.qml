import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

// Every form that takes a password, used as a user uses it, with each kind of answer: the
// password reaches the server and no recorded message, neither a Qt message (debug ones
// included) nor a record of the diagnostics log, which runs in its detailed mode here.
Item {
    id: root

    width: 1000
    height: 900

    readonly property var institutions: [
        { id: 7, name: "Cairo University", educationLevel: "UNIVERSITY",
          years: [{ id: "y-c1", value: 1 }, { id: "y-c2", value: 2 }] }
    ]
    readonly property var tokens: ({ accessToken: "access-a", refreshToken: "refresh-a" })

    Component {
        id: loginHostComponent

        LoginPageHost {}
    }

    Component {
        id: settingsHostComponent

        SettingsPageHost {}
    }

    SettingsFixture {
        id: settingsServer
    }

    TestCase {
        name: "PasswordNeverLogged"
        when: windowShown

        function init() {
            SettingsController.language = "en"
            SettingsController.animationSpeedMultiplier = 0
            Fixture.reset()
            Fixture.clearMessages()
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
        }

        // The answers each form meets: accepted, refused, a server failure, no answer at all.
        function answerRows(refusal) {
            return [
                { tag: "accepted", answer: { status: 200, body: {} } },
                { tag: "refused", answer: { status: refusal, body: { message: "Refused" } } },
                { tag: "server failure", answer: { status: 500, body: "" } },
                { tag: "no answer", answer: { drop: true } }
            ]
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        function settleForm(page, formName) {
            tryVerify(() => page.currentForm && page.currentForm.objectName === formName, 60000, formName)
            tryCompare(named(page, "loginAuthStack"), "busy", false, 60000)
        }

        function click(page, item) {
            const form = page.currentForm
            const top = item.mapToItem(form.contentItem, 0, 0).y
            form.contentY = Math.max(0, Math.min(top - 20, form.contentHeight - form.height))
            mouseClick(item)
        }

        function pick(page, combo, index) {
            click(page, combo)
            tryCompare(combo.popup, "opened", true, 60000)
            const list = combo.popup.contentItem
            tryVerify(() => list.itemAtIndex(index) !== null, 60000)
            mouseClick(list.itemAtIndex(index))
            tryCompare(combo.popup, "visible", false, 60000)
        }

        function signedOutPage() {
            if (NetworkManager.isAuthenticated)
                NetworkManager.logout()
            Fixture.respond("institutions", 200, root.institutions)
            const host = createTemporaryObject(loginHostComponent, root)
            verify(host)
            const page = host.open()
            settleForm(page, "loginForm")
            tryVerify(() => Fixture.requests("institutions").length === 1, 60000)
            tryCompare(SignupController, "isLoading", false, 60000)
            return page
        }

        // Once the request and everything it led to has been handled, the passwords went to
        // the server and nowhere else.
        function verifyNotRecorded(path, passwords) {
            tryVerify(() => Fixture.requests(path).length >= 1, 60000, path)
            verify(Fixture.settle())
            const sent = Fixture.requests(path)[0].text
            for (const password of passwords)
                verify(sent.indexOf(password) >= 0, "the form sent no password: " + sent)
            const messages = Fixture.messages()
            const log = TestSetup.diagnosticLogText()
            verify(log !== "", "the diagnostics log could not be read")
            for (const password of passwords) {
                const inMessages = messages.filter(message => message.indexOf(password) >= 0)
                compare(inMessages, [], "a Qt message holds the password")
                verify(log.indexOf(password) < 0, "the diagnostics log holds the password")
            }
        }

        function test_signIn_data() {
            return answerRows(401).map(row => row.tag === "accepted"
                                       ? { tag: row.tag, answer: { status: 200, body: root.tokens } } : row)
        }

        function test_signIn(row) {
            const page = signedOutPage()
            const password = "Pw-sign-in-4711"
            Fixture.script("auth/login", [row.answer])
            const form = page.currentForm
            named(form, "loginPhone").text = "01012345678"
            named(form, "loginPassword").text = password
            click(page, named(form, "loginBtn"))
            verifyNotRecorded("auth/login", [password])
            if (NetworkManager.isAuthenticated)
                NetworkManager.logout()
        }

        function test_signUp_data() {
            return answerRows(409).map(row => row.tag === "accepted"
                                       ? { tag: row.tag, answer: { status: 200, body: { success: true } } } : row)
        }

        function test_signUp(row) {
            const page = signedOutPage()
            page.showForm("signup")
            settleForm(page, "signupForm")
            const form = page.currentForm
            const password = "Pw-sign-up-5821"
            const confirmation = "Pw-confirm-6932"
            named(form, "signupName").text = "Omar Saleh"
            named(form, "signupNickname").text = "omar"
            named(form, "signupPhone").text = "01012345678"
            named(form, "signupPassword").text = password
            named(form, "signupConfirmPassword").text = confirmation
            const education = named(form, "signupEducation")
            pick(page, named(education, "educationLevelSelector"), 1)
            const institution = named(education, "institutionSelector")
            click(page, institution)
            tryCompare(institution, "popupVisible", true, 60000)
            institution.activateIndex(0)
            tryCompare(institution, "popupVisible", false, 60000)
            pick(page, named(education, "academicYearSelector"), 1)
            verify(education.acceptableInput)
            Fixture.script("auth/signup", [row.answer])
            click(page, named(form, "signupBtn"))
            verifyNotRecorded("auth/signup", [password, confirmation])
        }

        function test_reset_data() {
            return answerRows(400)
        }

        function test_reset(row) {
            const page = signedOutPage()
            click(page, named(page.currentForm, "forgotPasswordLink"))
            settleForm(page, "forgotPasswordForm")
            Fixture.respond("auth/forgot-password", 200, { message: "Sent" })
            named(page.currentForm, "fpPhone").text = "01012345678"
            click(page, named(page.currentForm, "sendOtpBtn"))
            settleForm(page, "resetPasswordForm")
            const form = page.currentForm
            const password = "Pw-reset-7043"
            for (let index = 0; index < 6; ++index)
                named(form, "otpDigit-" + index).text = String(index + 1)
            named(form, "rpNewPassword").text = password
            named(form, "rpConfirmPassword").text = password
            Fixture.script("auth/reset-password", [row.answer])
            click(page, named(form, "resetPasswordBtn"))
            verifyNotRecorded("auth/reset-password", [password])
        }

        function test_passwordChange_data() {
            return answerRows(400)
        }

        function test_passwordChange(row) {
            settingsServer.serve()
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            const host = createTemporaryObject(settingsHostComponent, root)
            verify(host)
            tryVerify(() => host.stack && host.stack.currentItem
                      && host.stack.currentItem.objectName === "homePage", 60000)
            const page = host.openSettings()
            tryCompare(page.profileController, "state", "ready", 60000)
            const stack = named(page, "settingsPaneStack")
            tryCompare(stack, "busy", false, 60000)
            const list = named(page, "settingsCategoryList")
            tryVerify(() => findChild(list, "settingsCategory1") !== null, 60000)
            mouseClick(findChild(list, "settingsCategory1"))
            tryCompare(stack, "busy", false, 60000)
            const pane = stack.currentItem
            const current = "Pw-current-8154"
            const fresh = "Pw-new-9265"
            named(pane, "securityCurrentPassword").text = current
            named(pane, "securityNewPassword").text = fresh
            named(pane, "securityConfirmPassword").text = fresh
            Fixture.script(settingsServer.passwordPath, [row.answer])
            mouseClick(named(pane, "securityUpdateButton"))
            verifyNotRecorded(settingsServer.passwordPath, [current, fresh])
            tryCompare(page.profileController, "isLoading", false, 60000)
        }
    }
}
