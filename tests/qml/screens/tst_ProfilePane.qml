import QtQuick
import QtQuick.Controls
import QtTest
import Quorin
import Quorin.Controllers
import Quorin.Testing

Item {
    id: root

    width: 1000
    height: 900

    readonly property string longNickname: "n".repeat(64)

    Component {
        id: hostComponent

        SettingsPageHost {}
    }

    SettingsFixture {
        id: server
    }

    TestCase {
        id: profileTest

        name: "ProfilePane"
        when: windowShown

        property Item homeHost: null

        function init() {
            failOnWarning(/.?/)
            SettingsController.language = "en"
            SettingsController.themeMode = "light"
            SettingsController.animationSpeedMultiplier = 0
            SettingsController.usageTelemetryEnabled = true
            Fixture.reset()
            Fixture.clearMessages()
            server.serve()
            if (!NetworkManager.isAuthenticated)
                TestSetup.signIn()
            tryCompare(NetworkManager, "isAuthenticated", true, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            tryCompare(SettingsController, "telegramIsLoading", false, 60000)
            // The home page asks for the profile as it opens: it stands before the test scripts
            // the settings page's answers.
            homeHost = createTemporaryObject(hostComponent, root)
            verify(homeHost)
            tryVerify(() => homeHost.stack && homeHost.stack.currentItem
                      && homeHost.stack.currentItem.objectName === "homePage", 60000)
            tryCompare(homeHost.stack, "busy", false, 60000)
            tryCompare(UserIdentity, "loading", false, 60000)
            verify(Fixture.settle())
            Fixture.clearRequests()
            Fixture.clearSettingsRequests()
        }

        function cleanup() {
            root.width = 1000
            root.height = 900
        }

        function cleanupTestCase() {
            SettingsController.animationSpeedMultiplier = 1
            SettingsController.usageTelemetryEnabled = true
        }

        // What the pane's actions sent: the signed-in shell's unread-count poll runs beside them.
        function paneRequests() {
            return Fixture.requests().filter(request => request.path.indexOf("notifications/unread-count") < 0)
        }

        function named(item, objectName) {
            const found = findChild(item, objectName)
            verify(found, objectName)
            return found
        }

        // The test's home page the first time, a new one after.
        function makeHost() {
            if (homeHost && homeHost.stack.depth === 1) {
                const host = homeHost
                homeHost = null
                return host
            }
            const host = createTemporaryObject(hostComponent, root)
            verify(host)
            tryVerify(() => host.stack && host.stack.currentItem
                      && host.stack.currentItem.objectName === "homePage", 60000)
            tryCompare(host.stack, "busy", false, 60000)
            return host
        }

        // The settings page over the home page, its pane stack settled; the answers may be held.
        function openPage() {
            const page = makeHost().openSettings()
            verify(page)
            tryCompare(named(page, "settingsPaneStack"), "busy", false, 60000)
            return page
        }

        function paneOf(page) {
            const pane = named(page, "settingsPaneStack").currentItem
            compare(pane.objectName, "profilePaneScrollView")
            return pane
        }

        function loadedPane(profile) {
            if (profile !== undefined)
                server.serve(profile)
            const page = openPage()
            tryCompare(page.profileController, "state", "ready", 60000)
            const pane = paneOf(page)
            tryVerify(() => page.profileController.institutions.length === 3, 60000)
            return { page: page, pane: pane, controller: page.profileController }
        }

        function choose(page, index) {
            mouseClick(named(named(page, "settingsCategoryList"), "settingsCategory" + index))
            tryCompare(named(page, "settingsPaneStack"), "busy", false, 60000)
        }

        // Scrolls the pane until the item is in view, and clicks it.
        function clickInPane(pane, item) {
            const flickable = pane.contentItem
            const top = item.mapToItem(flickable.contentItem, 0, 0).y
            flickable.contentY = Math.max(0, Math.min(top - 16, flickable.contentHeight - flickable.height))
            mouseClick(item)
        }

        function save(pane) {
            clickInPane(pane, named(pane, "profileSaveButton"))
        }

        function selectorState(pane) {
            const selector = named(pane, "profileEducation")
            return {
                level: selector.educationLevel,
                institution: selector.institutionId,
                year: selector.yearId,
                levelIndex: named(selector, "educationLevelSelector").currentIndex,
                yearIndex: named(selector, "academicYearSelector").currentIndex
            }
        }

        function test_storedEducationWhateverArrivesLast_data() {
            return [
                { tag: "profile last", held: server.profilePath },
                { tag: "institutions last", held: "institutions" }
            ]
        }

        function test_storedEducationWhateverArrivesLast(row) {
            const answer = row.held === server.profilePath ? server.storedProfile : server.institutions
            Fixture.script(row.held, [{ body: answer, held: true }])
            const page = openPage()
            const controller = page.profileController
            const pane = paneOf(page)
            const other = row.held === server.profilePath ? "institutions" : server.profilePath
            if (other === "institutions")
                tryVerify(() => controller.institutions.length === 3, 60000)
            else
                tryCompare(controller, "fullName", "Amina Hassan", 60000)
            tryVerify(() => Fixture.requests(row.held).length === 1, 60000)
            Fixture.release(row.held)
            tryCompare(controller, "state", "ready", 60000)
            tryVerify(() => controller.institutions.length === 3, 60000)
            tryCompare(named(pane, "profileEducation"), "yearId", "y-12", 60000)
            compare(selectorState(pane), { level: "UNIVERSITY", institution: "i-2", year: "y-12", levelIndex: 1,
                                           yearIndex: 1 })
            compare(pane.filteredInstitutions.map(entry => entry.id), ["i-2", "i-3"])
            compare(pane.availableYears.map(entry => entry.id), ["y-11", "y-12"])
            compare(named(pane, "profileFullName").text, "Amina Hassan")
            compare(named(pane, "profileNickname").text, "amina")
        }

        function test_withoutEducationEveryInstitutionIsOffered() {
            const loaded = loadedPane(server.profileWithoutEducation)
            compare(selectorState(loaded.pane), { level: "", institution: "", year: "", levelIndex: -1, yearIndex: -1 })
            compare(loaded.pane.filteredInstitutions.map(entry => entry.id), ["i-1", "i-2", "i-3"])
        }

        function test_save_data() {
            const refused = "Nickname must contain 1–64 characters."
            return [
                { tag: "blank nickname", fullName: "A", nickname: "   ", failure: refused },
                { tag: "65-character nickname", fullName: "A", nickname: root.longNickname + "n", failure: refused },
                { tag: "64-character nickname", fullName: "A", nickname: root.longNickname,
                  sent: { fullName: "A", nickname: root.longNickname, yearId: null } },
                { tag: "blank full name", fullName: "   ", nickname: "n",
                  failure: "Enter a full name and quiz nickname." },
                { tag: "trimmed", fullName: " A ", nickname: " n ", sent: { fullName: "A", nickname: "n", yearId: null },
                  shown: { fullName: "A", nickname: "n" } },
                { tag: "level only", fullName: "A", nickname: "n", levelOnly: true }
            ]
        }

        function test_save(row) {
            const loaded = loadedPane(server.profileWithoutEducation)
            const pane = loaded.pane
            const selector = named(pane, "profileEducation")
            const failureNotice = named(pane, "profileFailureNotice")
            Fixture.respond(server.userPath, 200, {})
            if (row.sent)
                Fixture.respond(server.profilePath, 200, Object.assign({}, server.profileWithoutEducation, row.sent))
            named(pane, "profileFullName").text = row.fullName
            named(pane, "profileNickname").text = row.nickname
            if (row.levelOnly) {
                const level = named(selector, "educationLevelSelector")
                level.currentIndex = 0
                level.activated(0)
                compare(selector.educationLevel, "SCHOOL")
                compare(pane.filteredInstitutions.map(entry => entry.id), ["i-1"])
            }
            save(pane)
            verify(pane.saveValidationRequested)
            verify(selector.showValidation)
            if (row.sent) {
                tryCompare(pane, "feedback", "Profile updated successfully!", 60000)
                const patches = server.requestsOf("PATCH", server.userPath)
                compare(patches.length, 1)
                compare(patches[0].body, row.sent)
                verify(named(pane, "profileSuccessNotice").visible)
                compare(named(pane, "profileSuccessNotice").severity, "success")
                verify(!failureNotice.visible)
                verify(!pane.saveValidationRequested)
                verify(!selector.showValidation)
                if (row.shown) {
                    compare(named(pane, "profileFullName").text, row.shown.fullName)
                    compare(named(pane, "profileNickname").text, row.shown.nickname)
                }
                return
            }
            if (row.failure) {
                tryCompare(loaded.controller, "state", "failed", 60000)
                verify(failureNotice.visible)
                compare(failureNotice.title, "Profile could not be saved")
                compare(failureNotice.message, row.failure)
                compare(failureNotice.actionText, "")
                verify(!named(failureNotice, "noticeActionButton").visible)
            } else {
                const validation = named(selector, "educationValidationMessage")
                verify(validation.visible)
                compare(validation.text,
                        "Complete your educational level, institution, and academic year, or clear the education selection.")
                verify(!failureNotice.visible)
                compare(loaded.controller.state, "ready")
            }
            compare(server.requestsOf("PATCH", server.userPath).length, 0)
            compare(pane.feedback, "")
        }

        function test_secondSaveWhileOneRuns() {
            const loaded = loadedPane()
            const pane = loaded.pane
            const selector = named(pane, "profileEducation")
            Fixture.respond(server.userPath, 200, {})
            save(pane)
            tryCompare(pane, "feedback", "Profile updated successfully!", 60000)
            verify(!selector.showValidation)
            Fixture.script(server.userPath, [{ status: 200, body: {}, held: true }])
            save(pane)
            compare(pane.feedback, "")
            verify(loaded.controller.isLoading)
            save(pane)
            compare(pane.feedback, "")
            verify(selector.showValidation)
            verify(pane.saveValidationRequested)
            tryVerify(() => server.requestsOf("PATCH", server.userPath).length === 2, 60000)
            Fixture.release(server.userPath)
            tryCompare(pane, "feedback", "Profile updated successfully!", 60000)
            compare(server.requestsOf("PATCH", server.userPath).length, 2)
            compare(server.requestsOf("PATCH", server.userPath)[1].body,
                    { fullName: "Amina Hassan", nickname: "amina", yearId: "y-12" })
        }

        function test_retryAfterAFailedLoad() {
            Fixture.respond(server.profilePath, 503, { message: "The service is resting." })
            const page = openPage()
            const pane = paneOf(page)
            tryCompare(page.profileController, "state", "failed", 60000)
            const notice = named(pane, "profileFailureNotice")
            verify(notice.visible)
            compare(notice.message, "The service is resting.")
            compare(notice.severity, "critical")
            compare(notice.actionText, "Retry")
            tryVerify(() => Fixture.requests("institutions").length === 1, 60000)
            compare(Fixture.requests(server.profilePath).length, 1)
            server.serve()
            clickInPane(pane, named(notice, "noticeActionButton"))
            tryCompare(page.profileController, "state", "ready", 60000)
            tryVerify(() => Fixture.requests("institutions").length === 2, 60000)
            compare(Fixture.requests(server.profilePath).length, 2)
            verify(!notice.visible)
            compare(named(pane, "profileFullName").text, "Amina Hassan")
        }

        // A save the network lost is sent again by Retry with what the student typed, and nothing
        // reloads the server's old values over the fields first.
        function test_retryAfterAFailedSaveSendsTheEdits() {
            const loaded = loadedPane()
            const pane = loaded.pane
            const fullName = named(pane, "profileFullName")
            const nickname = named(pane, "profileNickname")
            fullName.text = "Amina H. Hassan"
            nickname.text = "amina-h"
            const edited = { fullName: "Amina H. Hassan", nickname: "amina-h", yearId: "y-12" }
            Fixture.script(server.userPath, [{ dropAfterBytes: 0, body: { message: "cut short" } }])
            Fixture.clearRequests()
            save(pane)
            tryCompare(loaded.controller, "state", "failed", 60000)
            const notice = named(pane, "profileFailureNotice")
            compare(notice.title, "Profile could not be saved")
            compare(notice.actionText, "Retry")
            compare(server.requestsOf("PATCH", server.userPath).length, 1)

            // The network is back; the platform answers the reload after the save with what it saved.
            Fixture.respond(server.userPath, 200, {})
            Fixture.respond(server.profilePath, 200, Object.assign({}, server.storedProfile, edited))
            clickInPane(pane, named(notice, "noticeActionButton"))
            tryCompare(pane, "feedback", "Profile updated successfully!", 60000)

            const patches = server.requestsOf("PATCH", server.userPath)
            compare(patches.length, 2)
            compare(patches[1].body, edited)
            // The retried save went out before any reload of the profile.
            const sent = paneRequests().map(request => request.method + " " + request.path)
            const retried = sent.lastIndexOf("PATCH " + server.userPath)
            verify(retried > 0, sent.join(", "))
            compare(sent.slice(0, retried).filter(entry => entry.indexOf(server.profilePath) >= 0), [])
            compare(fullName.text, "Amina H. Hassan")
            compare(nickname.text, "amina-h")
        }

        // The profile loaded; the failed request was the schools list, and the notice says so in words.
        function test_institutionsFailureIsNamedInWords() {
            Fixture.script("institutions", [{ status: 500, body: "<html><body><h1>Internal Server Error</h1></body></html>",
                                              headers: { "Content-Type": "text/html" } }])
            const page = openPage()
            const pane = paneOf(page)
            tryCompare(page.profileController, "state", "failed", 60000)
            const notice = named(pane, "profileFailureNotice")
            verify(notice.visible)
            compare(notice.title, "Schools and universities could not be loaded")
            compare(notice.message, "The server could not complete the request (error 500). Please try again later.")
            verify(notice.message.indexOf("https://") < 0)
            tryCompare(named(pane, "profileFullName"), "text", "Amina Hassan", 60000)
            verify(notice.visible)
        }

        // Entries the form cannot offer are left out; a list of nothing else is a failure the pane
        // shows, and "Save profile" then sends nothing and says why.
        function test_unusableInstitutions_data() {
            const usable = server.institutions[1]
            return [
                { tag: "numbers", answer: [1, 2, 3], offered: [] },
                { tag: "objects without the members", answer: { data: [{ foo: 1 }] }, offered: [] },
                { tag: "nameless and nulls", answer: { institutions: [{ id: "i-2" }, null] }, offered: [] },
                { tag: "one usable among them", answer: [{ foo: 1 }, usable, 7], offered: ["i-2"] }
            ]
        }

        function test_unusableInstitutions(row) {
            Fixture.respond("institutions", 200, row.answer)
            Fixture.respond(server.userPath, 200, {})
            const page = openPage()
            const controller = page.profileController
            const pane = paneOf(page)
            const notice = named(pane, "profileFailureNotice")
            tryVerify(() => Fixture.requests("institutions").length === 1, 60000)
            tryCompare(controller, "fullName", "Amina Hassan", 60000)
            if (row.offered.length > 0) {
                // The profile's own answer may make the controller ready before the list arrives.
                const offered = () => JSON.stringify(pane.filteredInstitutions.map(entry => entry.id))
                tryVerify(() => offered() === JSON.stringify(row.offered), 60000, offered())
                tryCompare(controller, "state", "ready", 60000)
                tryCompare(named(pane, "profileEducation"), "yearId", "y-12", 60000)
                verify(!notice.visible)
                save(pane)
                tryCompare(pane, "feedback", "Profile updated successfully!", 60000)
                compare(server.requestsOf("PATCH", server.userPath).length, 1)
                return
            }
            tryCompare(controller, "state", "failed", 60000)
            compare(controller.institutions.length, 0)
            compare(pane.filteredInstitutions.length, 0)
            verify(notice.visible, "the pane does not stand as loaded with nothing to choose")
            compare(notice.title, "Schools and universities could not be loaded")
            compare(notice.actionText, "Retry")

            save(pane)
            tryVerify(() => notice.message.startsWith("Your profile was not saved"), 60000)
            verify(notice.visible)
            compare(notice.title, "Schools and universities could not be loaded")
            compare(pane.feedback, "")
            verify(Fixture.settle())
            compare(server.requestsOf("PATCH", server.userPath).length, 0, "nothing was sent")
        }

        // The list failed and a save was refused for want of it: the notice's Retry loads the
        // list, and with it the notice goes, before any other save; the save then goes out.
        function test_retryThatLoadsTheListClearsTheNotice() {
            Fixture.script("institutions", [{ status: 503, body: { message: "The list is resting." } },
                                            { status: 200, body: server.institutions }])
            Fixture.respond(server.userPath, 200, {})
            const page = openPage()
            const controller = page.profileController
            const pane = paneOf(page)
            const notice = named(pane, "profileFailureNotice")
            tryCompare(controller, "state", "failed", 60000)
            tryCompare(named(pane, "profileFullName"), "text", "Amina Hassan", 60000)
            save(pane)
            tryVerify(() => notice.message.startsWith("Your profile was not saved"), 60000)
            compare(notice.actionText, "Retry")
            compare(server.requestsOf("PATCH", server.userPath).length, 0, "the refused save sent nothing")

            clickInPane(pane, named(notice, "noticeActionButton"))
            tryVerify(() => controller.institutions.length === 3, 60000)
            tryCompare(notice, "visible", false, 60000)
            compare(controller.state, "ready")
            tryCompare(named(pane, "profileEducation"), "yearId", "y-12", 60000)
            compare(server.requestsOf("PATCH", server.userPath).length, 0, "Retry saved nothing")

            save(pane)
            tryCompare(pane, "feedback", "Profile updated successfully!", 60000)
            compare(server.requestsOf("PATCH", server.userPath).length, 1)
            verify(!notice.visible)
        }

        // After "Save profile" the student sees its outcome where they clicked, whatever part of
        // the form is scrolled into view: the success notice stands beside the button, whole
        // inside the pane and outside the scrolling form.
        function test_aSaveIsSeenToSucceed_data() {
            return [
                { tag: "1600 × 1000", width: 1600, height: 1000, language: "en" },
                { tag: "1600 × 1000, Arabic", width: 1600, height: 1000, language: "ar" },
                { tag: "1024 × 768 under the banner, scrolled to the top", width: 1024, height: 653,
                  language: "en", top: true },
                { tag: "1024 × 768 under the banner, Arabic", width: 1024, height: 653, language: "ar" }
            ]
        }

        function test_aSaveIsSeenToSucceed(row) {
            root.width = row.width
            root.height = row.height
            SettingsController.language = row.language
            const loaded = loadedPane()
            const pane = loaded.pane
            verify(TestSetup.waitForLayout(pane), "the pane is laid out")
            Fixture.respond(server.userPath, 200, {})
            const flickable = pane.contentItem
            if (row.top)
                flickable.contentY = 0
            const scrolledTo = flickable.contentY
            const button = named(pane, "profileSaveButton")
            mouseClick(button)
            tryVerify(() => pane.feedback !== "", 60000, "the save's outcome")
            compare(server.requestsOf("PATCH", server.userPath).length, 1)
            const notice = named(pane, "profileSuccessNotice")
            verify(notice.visible)
            verify(TestSetup.waitForLayout(pane), "the pane is laid out again")
            compare(flickable.contentY, scrolledTo, "nothing scrolled")
            const box = notice.mapToItem(pane, 0, 0, notice.width, notice.height)
            verify(box.x >= 0 && box.x + box.width <= pane.width, "the notice's sides lie in the pane: " + box)
            verify(box.y >= 0 && box.y + box.height <= pane.height, "the notice lies in the pane: " + box)
            verify(box.width >= 120, "the message has room: " + box.width)
            // Below the form's room, level with the button, and clear of it.
            verify(flickable.mapToItem(pane, 0, flickable.height).y <= box.y, "outside the scrolling form")
            const buttonBox = button.mapToItem(pane, 0, 0, button.width, button.height)
            verify(box.y < buttonBox.y + buttonBox.height && buttonBox.y < box.y + box.height, "level with the button")
            verify(box.x + box.width <= buttonBox.x || buttonBox.x + buttonBox.width <= box.x,
                   "beside the button: " + box + " and " + buttonBox)
            verify(buttonBox.y + buttonBox.height <= pane.height, "the button stays whole")
            // The next click hides it until its own outcome.
            Fixture.script(server.userPath, [{ status: 200, body: {}, held: true }])
            mouseClick(button)
            verify(!notice.visible)
            Fixture.release(server.userPath)
            tryVerify(() => notice.visible, 60000)
        }

        function test_longServerMessageIsCut() {
            Fixture.respond(server.profilePath, 503, { message: "x".repeat(5000) })
            const page = openPage()
            tryCompare(page.profileController, "state", "failed", 60000)
            const notice = named(paneOf(page), "profileFailureNotice")
            compare(notice.message.length, 300)
            compare(notice.message, "x".repeat(299) + "\u2026")
        }

        function test_spinnerWhileTheLoadIsHeld() {
            Fixture.script(server.profilePath, [{ body: server.storedProfile, held: true }])
            const page = openPage()
            const spinner = named(paneOf(page), "profileLoadingSpinner")
            tryVerify(() => Fixture.requests(server.profilePath).length === 1, 60000)
            verify(spinner.visible)
            verify(spinner.running)
            verify(named(paneOf(page), "profileSaveButton").isLoading)
            Fixture.release(server.profilePath)
            tryCompare(spinner, "visible", false, 60000)
        }

        function test_passwordFailureShowsOnTheProfilePane() {
            Fixture.respond(server.passwordPath, 400, { message: "The current password is incorrect." })
            const loaded = loadedPane()
            choose(loaded.page, 1)
            const security = named(loaded.page, "settingsPaneStack").currentItem
            mouseClick(named(security, "securityUpdateButton"))
            tryCompare(loaded.controller, "state", "failed", 60000)
            choose(loaded.page, 0)
            const notice = named(paneOf(loaded.page), "profileFailureNotice")
            verify(notice.visible)
            compare(notice.title, "Password could not be changed")
            compare(notice.message, "The current password is incorrect.")
        }

        // The one failure notice says which operation failed, whichever pane started it.
        function test_failureTitleNamesTheOperation_data() {
            const rows = []
            // Retry is offered where this pane can repeat what failed; a password change or a
            // deletion is repeated on the security pane.
            const operations = [
                { name: "load", english: "Profile could not be loaded", arabic: "تعذّر تحميل الملف الشخصي",
                  retry: true },
                { name: "save", english: "Profile could not be saved", arabic: "تعذّر حفظ الملف الشخصي",
                  retry: true },
                { name: "password", english: "Password could not be changed", arabic: "تعذّر تغيير كلمة المرور",
                  retry: false },
                { name: "delete", english: "Account could not be deleted", arabic: "تعذّر حذف الحساب",
                  retry: false }
            ]
            for (const operation of operations) {
                rows.push({ tag: operation.name + ", English", operation: operation.name, language: "en",
                            title: operation.english, retry: operation.retry })
                rows.push({ tag: operation.name + ", Arabic", operation: operation.name, language: "ar",
                            title: operation.arabic, retry: operation.retry })
            }
            return rows
        }

        function test_failureTitleNamesTheOperation(row) {
            SettingsController.language = row.language
            const refusal = { message: "Not now." }
            if (row.operation === "load")
                Fixture.respond(server.profilePath, 500, refusal)
            const page = openPage()
            const controller = page.profileController
            if (row.operation !== "load") {
                tryCompare(controller, "state", "ready", 60000)
                Fixture.respond(row.operation === "password" ? server.passwordPath : server.userPath, 500, refusal)
            }
            const pane = paneOf(page)
            if (row.operation === "save")
                save(pane)
            else if (row.operation === "password")
                controller.changePassword("old secret", "new secret")
            else if (row.operation === "delete")
                controller.deleteAccount()
            tryCompare(controller, "state", "failed", 60000)
            compare(controller.failedOperation, row.operation)
            const notice = named(pane, "profileFailureNotice")
            verify(notice.visible)
            compare(notice.title, row.title)
            compare(notice.message, "Not now.")
            verify(controller.failure.retryable)
            compare(notice.actionText !== "", row.retry)
        }

        // Choosing no education after having one saves none, as a profile without education.
        function test_clearingTheEducationSavesNone() {
            const loaded = loadedPane(server.storedProfile)
            const pane = loaded.pane
            const selector = named(pane, "profileEducation")
            tryCompare(selector, "yearId", "y-12", 60000)
            const level = named(selector, "educationLevelSelector")
            clickInPane(pane, level)
            tryCompare(level.popup, "opened", true, 60000)
            const list = level.popup.contentItem
            tryVerify(() => list.itemAtIndex(2) !== null, 60000)
            compare(level.textAt(2), "Clear education selection")
            mouseClick(list.itemAtIndex(2))
            tryCompare(level.popup, "visible", false, 60000)
            compare(selectorState(pane), { level: "", institution: "", year: "", levelIndex: -1, yearIndex: -1 })
            compare(pane.filteredInstitutions.map(entry => entry.id), ["i-1", "i-2", "i-3"])

            Fixture.respond(server.userPath, 200, {})
            Fixture.respond(server.profilePath, 200, server.profileWithoutEducation)
            save(pane)
            tryCompare(pane, "feedback", "Profile updated successfully!", 60000)
            const patches = server.requestsOf("PATCH", server.userPath)
            compare(patches.length, 1)
            compare(patches[0].body, { fullName: "Amina Hassan", nickname: "amina", yearId: null })
            verify(!named(pane, "profileFailureNotice").visible)
            compare(selectorState(pane), { level: "", institution: "", year: "", levelIndex: -1, yearIndex: -1 })
        }

        // An empty "years" leaves the years under "academicYears"; the save carries the one chosen.
        function test_yearsUnderAcademicYears() {
            const loaded = loadedPane(server.profileWithoutEducation)
            const pane = loaded.pane
            const selector = named(pane, "profileEducation")
            Fixture.respond(server.userPath, 200, {})
            const level = named(selector, "educationLevelSelector")
            level.currentIndex = 1
            level.activated(1)
            compare(pane.filteredInstitutions.map(entry => entry.id), ["i-2", "i-3"])
            named(selector, "institutionSelector").activated("i-3")
            compare(pane.availableYears.map(entry => entry.id), ["y-31"])
            const year = named(selector, "academicYearSelector")
            compare(year.count, 1)
            year.currentIndex = 0
            year.activated(0)
            compare(selector.yearId, "y-31")
            verify(selector.acceptableInput)
            save(pane)
            tryVerify(() => server.requestsOf("PATCH", server.userPath).length === 1, 60000)
            compare(server.requestsOf("PATCH", server.userPath)[0].body.yearId, "y-31")
        }

        function test_telemetrySwitch() {
            const loaded = loadedPane()
            const toggle = named(loaded.pane, "profileTelemetrySwitch")
            verify(toggle.checked)
            Fixture.clearRequests()
            Fixture.clearSettingsRequests()
            clickInPane(loaded.pane, toggle)
            verify(!SettingsController.usageTelemetryEnabled)
            compare(paneRequests().length, 0)
            compare(Fixture.settingsRequests(), [])
            choose(loaded.page, 1)
            choose(loaded.page, 0)
            verify(!named(paneOf(loaded.page), "profileTelemetrySwitch").checked)
        }

        // "Save profile" stands whole below the form, at the window's default size and at the
        // demo's, under the update banner (115 px) or not, in both languages: the form scrolls
        // above it, and its bar shows while the form is longer than its room.
        function test_saveButtonWholeAtTheDefaultSizes_data() {
            return [
                { tag: "1024 × 768", width: 1024, height: 768, language: "en" },
                { tag: "1024 × 768 under the banner", width: 1024, height: 653, language: "en" },
                { tag: "1024 × 768 under the banner, Arabic", width: 1024, height: 653, language: "ar" },
                { tag: "1600 × 1000 under the banner", width: 1600, height: 885, language: "en" },
                { tag: "1600 × 1000 under the banner, Arabic", width: 1600, height: 885, language: "ar" },
                { tag: "1600 × 1000", width: 1600, height: 1000, language: "en" }
            ]
        }

        function test_saveButtonWholeAtTheDefaultSizes(row) {
            root.width = row.width
            root.height = row.height
            SettingsController.language = row.language
            const loaded = loadedPane()
            const pane = loaded.pane
            verify(TestSetup.waitForLayout(pane), "the pane is laid out")
            const button = named(pane, "profileSaveButton")
            const box = button.mapToItem(pane, 0, 0, button.width, button.height)
            verify(box.x >= 0 && box.x + box.width <= pane.width, "the button's sides lie in the pane: " + box)
            verify(box.y >= 0 && box.y + box.height <= pane.height, "the button's top and bottom lie in the pane: " + box)
            const flickable = pane.contentItem
            verify(flickable.mapToItem(pane, 0, flickable.height).y <= box.y, "the form's room ends above the button")
            const bar = pane.ScrollBar.vertical
            const overflowing = flickable.contentHeight > flickable.height + 0.5
            compare(bar.visible, overflowing)
            if (overflowing) {
                tryCompare(bar, "opacity", 1, 60000)
                // Along the form's room, at the end edge: the right, or the left in Arabic.
                const along = bar.mapToItem(pane, 0, 0, bar.width, bar.height)
                compare(along.x, row.language === "ar" ? 0 : pane.width - bar.width)
                compare(along.y, flickable.mapToItem(pane, 0, 0).y)
                compare(along.height, flickable.height)
            }
            // Where it shows, it saves.
            mouseClick(button)
            tryVerify(() => server.requestsOf("PATCH", server.userPath).length === 1, 60000)
        }
    }
}
