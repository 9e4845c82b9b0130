import QtQuick
import QtTest
import Quorin
import Quorin.Controllers

// The notice the home and course pages show while quiz answers wait for the connection, for the
// server to answer again about a try it may have taken, or for the platform's record to say whether
// they were submitted: hidden and taking no room while nothing waits, naming the quiz when one does
// and counting them when several do, in English and in Arabic.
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
            const waitingOne = "Your answers to “Energy” will be submitted when the connection returns."
            const unconfirmedOne = "Whether your answers to “Forces” were submitted is not confirmed yet: the "
                                 + "platform's record of the attempt does not say. Your submission is kept and "
                                 + "will be checked again."
            // A try the server may have taken: never said to wait for the connection, as if nothing
            // had reached the server.
            const uncheckedOne = "Whether your answers to “Waves” were submitted is not confirmed yet. They will be "
                               + "checked when the server answers again, and submitted if they were not."
            return [
                { tag: "nothing waits", waiting: 0, unconfirmed: 0, title: "", message: "" },
                { tag: "one quiz", waiting: 1, unconfirmed: 0, title: "A quiz submission is waiting for the connection",
                  message: waitingOne },
                { tag: "three quizzes", waiting: 3, unconfirmed: 0,
                  title: "A quiz submission is waiting for the connection",
                  message: "Your answers to 3 quizzes will be submitted when the connection returns." },
                // The server answers, and its record does not say: nothing waits for the connection.
                { tag: "one unconfirmed", waiting: 0, unconfirmed: 1, title: "A quiz submission is not confirmed yet",
                  message: unconfirmedOne },
                { tag: "two unconfirmed", waiting: 0, unconfirmed: 2, title: "A quiz submission is not confirmed yet",
                  message: "Whether your answers to 2 quizzes were submitted is not confirmed yet: the platform's "
                           + "records of the attempts do not say. Your submissions are kept and will be checked "
                           + "again." },
                { tag: "one of each", waiting: 1, unconfirmed: 1, title: "Quiz submissions are waiting",
                  message: waitingOne + " " + unconfirmedOne },
                { tag: "one unchecked", waiting: 0, unchecked: 1, unconfirmed: 0,
                  title: "A quiz submission is not confirmed yet", message: uncheckedOne },
                { tag: "three unchecked", waiting: 0, unchecked: 3, unconfirmed: 0,
                  title: "A quiz submission is not confirmed yet",
                  message: "Whether your answers to 3 quizzes were submitted is not confirmed yet. They will be "
                           + "checked when the server answers again, and submitted if they were not." },
                { tag: "one unchecked, one unconfirmed", waiting: 0, unchecked: 1, unconfirmed: 1,
                  title: "Quiz submissions are waiting", message: uncheckedOne + " " + unconfirmedOne },
                { tag: "one of all three", waiting: 1, unchecked: 1, unconfirmed: 1,
                  title: "Quiz submissions are waiting",
                  message: waitingOne + " " + uncheckedOne + " " + unconfirmedOne }
            ]
        }

        function noticeOf(data) {
            return createTemporaryObject(noticeComponent, root,
                                         { waitingCount: data.waiting, firstWaitingTitle: "Energy",
                                           uncheckedCount: data.unchecked || 0, firstUncheckedTitle: "Waves",
                                           unconfirmedCount: data.unconfirmed, firstUnconfirmedTitle: "Forces" })
        }

        function test_texts(data) {
            const notice = noticeOf(data)
            verify(notice)
            compare(notice.visible, data.waiting + (data.unchecked || 0) + data.unconfirmed > 0)
            compare(notice.title, data.title)
            compare(notice.message, data.message)
            compare(notice.severity, "warning")
        }

        // In Arabic every sentence is translated, the quiz's own title is kept as it is, and the
        // count is written in the digits the rest of the interface uses.
        function test_arabic_data() {
            return [
                { tag: "one quiz", waiting: 1, unconfirmed: 0,
                  title: "تسليم اختبار ينتظر عودة الاتصال",
                  message: "ستُرسَل إجاباتك في «Energy» عند عودة الاتصال." },
                { tag: "twelve quizzes", waiting: 12, unconfirmed: 0,
                  title: "تسليم اختبار ينتظر عودة الاتصال",
                  message: "ستُرسَل إجاباتك في 12 اختبارات عند عودة الاتصال." },
                { tag: "one unconfirmed", waiting: 0, unconfirmed: 1,
                  title: "لم يتأكد بعد تسليم اختبار",
                  message: "لم يتأكد بعد إن كانت إجاباتك في «Forces» قد أُرسِلت: سجلّ المنصة لهذه المحاولة لا يذكر ذلك. تسليمك محفوظ وسيُتحقَّق منه مرة أخرى." },
                { tag: "twelve unconfirmed", waiting: 0, unconfirmed: 12,
                  title: "لم يتأكد بعد تسليم اختبار",
                  message: "لم يتأكد بعد إن كانت إجاباتك في 12 اختبارات قد أُرسِلت: سجلّات المنصة لهذه المحاولات لا تذكر ذلك. تسليماتك محفوظة وسيُتحقَّق منها مرة أخرى." },
                { tag: "one of each", waiting: 1, unconfirmed: 1,
                  title: "تسليمات اختبارات تنتظر",
                  message: "ستُرسَل إجاباتك في «Energy» عند عودة الاتصال. لم يتأكد بعد إن كانت إجاباتك في «Forces» قد أُرسِلت: سجلّ المنصة لهذه المحاولة لا يذكر ذلك. تسليمك محفوظ وسيُتحقَّق منه مرة أخرى." },
                { tag: "one unchecked", waiting: 0, unchecked: 1, unconfirmed: 0,
                  title: "لم يتأكد بعد تسليم اختبار",
                  message: "لم يتأكد بعد إن كانت إجاباتك في «Waves» قد أُرسِلت. سيُتحقَّق من ذلك عندما يستجيب الخادم مرة أخرى، وستُرسَل إن لم تكن قد أُرسِلت." },
                { tag: "twelve unchecked", waiting: 0, unchecked: 12, unconfirmed: 0,
                  title: "لم يتأكد بعد تسليم اختبار",
                  message: "لم يتأكد بعد إن كانت إجاباتك في 12 اختبارات قد أُرسِلت. سيُتحقَّق من ذلك عندما يستجيب الخادم مرة أخرى، وستُرسَل إن لم تكن قد أُرسِلت." },
                { tag: "one waiting, one unchecked", waiting: 1, unchecked: 1, unconfirmed: 0,
                  title: "تسليمات اختبارات تنتظر",
                  message: "ستُرسَل إجاباتك في «Energy» عند عودة الاتصال. لم يتأكد بعد إن كانت إجاباتك في «Waves» قد أُرسِلت. سيُتحقَّق من ذلك عندما يستجيب الخادم مرة أخرى، وستُرسَل إن لم تكن قد أُرسِلت." }
            ]
        }

        function test_arabic(data) {
            SettingsController.language = "ar"
            const notice = noticeOf(data)
            verify(notice)
            compare(notice.title, data.title)
            compare(notice.message, data.message)
        }
    }
}
