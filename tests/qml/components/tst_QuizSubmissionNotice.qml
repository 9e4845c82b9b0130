import QtQuick
import QtTest
import Quorin
import Quorin.Controllers

// The notice the home and course pages show while quiz answers wait for the connection: hidden
// and taking no room while nothing waits, naming the quiz when one does and counting them when
// several do, in English and in Arabic.
Item {
    id: root

    width: 800
    height: 600

    Component {
        id: noticeComponent

        QuizSubmissionNotice {
            width: 500
        }
    }

    TestCase {
        name: "QuizSubmissionNotice"
        when: windowShown

        function cleanup() {
            SettingsController.language = "en"
        }

        function test_texts_data() {
            return [
                { tag: "nothing waits", count: 0, title: "", message: "" },
                { tag: "one quiz", count: 1, title: "A quiz submission is waiting for the connection",
                  message: "Your answers to “Energy” will be submitted when the connection returns." },
                { tag: "three quizzes", count: 3, title: "A quiz submission is waiting for the connection",
                  message: "Your answers to 3 quizzes will be submitted when the connection returns." }
            ]
        }

        function test_texts(data) {
            const notice = createTemporaryObject(noticeComponent, root,
                                                 { owedCount: data.count, firstOwedTitle: "Energy" })
            verify(notice)
            compare(notice.visible, data.count > 0)
            compare(notice.title, data.title)
            compare(notice.message, data.message)
            compare(notice.severity, "warning")
        }

        // In Arabic every sentence is translated, the quiz's own title is kept as it is, and the
        // count is written in the digits the rest of the interface uses.
        function test_arabic() {
            SettingsController.language = "ar"
            const one = createTemporaryObject(noticeComponent, root, { owedCount: 1, firstOwedTitle: "Energy" })
            verify(one.title !== "" && one.title !== "A quiz submission is waiting for the connection", one.title)
            verify(one.message.indexOf("Energy") >= 0, one.message)
            verify(one.message.indexOf("Your answers") < 0, one.message)
            const several = createTemporaryObject(noticeComponent, root, { owedCount: 12, firstOwedTitle: "Energy" })
            verify(several.message.indexOf("12") >= 0, several.message)
        }
    }
}
