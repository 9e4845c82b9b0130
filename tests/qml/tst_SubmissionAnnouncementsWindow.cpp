/*
 * Tests the chain from a saved, still owed quiz submission to the sentence in the main window's
 * snackbar. A test sets a reply on the local server, writes a session file, then gives the outbox
 * a user id, which makes it send. The outbox is one instance for the whole process while each
 * Window builds a fresh QML engine, so what the outbox still lists in announcementsToShow()
 * decides what a later window says. The file and the reply have to be in place before setUserId(),
 * and initTestCase() before any of it.
 */
#include "app/startup/ControllerRegistration.h"
#include "quiz/QuizDomain.h"
#include "quiz/QuizSubmissionOutbox.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/JwtMaker.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>
#include <memory>

// A statically linked QML plugin has to be imported by name, or the linker may drop it and the
// Quorin types would not resolve.
Q_IMPORT_QML_PLUGIN(QuorinPlugin)

using quorin::test::FixtureServer;

namespace {

// Compared as a whole string, so the title inside must stay the quizTitle that
// leaveOwedSubmission() writes.
const QString kSentence = QStringLiteral("Your answers to “Energy” were submitted.");

QString submitRoute(const QString &attemptId)
{
    return QStringLiteral("/api/v1/attempts/%1/submit").arg(attemptId);
}

// The main window of an engine of its own, with a record of every entry its snackbar showed.
struct Window
{
    // Declared ahead of snackbarWatch because members are destroyed in reverse order: the watch
    // goes before the engine it was created in. The window pointer owns nothing, since the engine
    // deletes its root objects.
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    QQuickWindow *window = nullptr;
    std::unique_ptr<QObject> snackbarWatch;

    // Returns false if Main.qml has no window as its first root object, if the watch cannot be
    // created, or if the window is not exposed in time. The other methods dereference window and
    // snackbarWatch, so call them after this has returned true.
    [[nodiscard]] bool open()
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Quorin/ui/screens/Main.qml")));
        window = engine->rootObjects().isEmpty()
                     ? nullptr
                     : qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QQmlComponent watch(engine.get());
        // The handler adds the message when current changes while the snackbar is visible, so a
        // change that leaves it hidden adds nothing. The same sentence shown twice gives two
        // entries, which lets timesShown() tell once from twice. The property waiting is bound to
        // Snackbar.pending and follows it.
        watch.setData("import QtQml\nimport Quorin\n"
                      "QtObject { property var shown: []; property var waiting: Snackbar.pending\n"
                      "property Connections onShow: Connections { target: Snackbar\n"
                      "function onCurrentChanged() { if (Snackbar.visible) shown = "
                      "shown.concat([Snackbar.message]) } } }",
                      QUrl());
        snackbarWatch.reset(watch.create());
        // The order matters: a null window or watch ends the expression before the wait is given
        // the pointer.
        return window && snackbarWatch && QTest::qWaitForWindowExposed(window);
    }

    // Its pages are loaded and the splash has gone.
    [[nodiscard]] bool stands() const
    {
        // Both items are found by objectName, so renaming either in the QML makes this false for
        // good and the waits on it run out.
        const auto *splash = window->findChild<QQuickItem *>(QStringLiteral("splash"));
        const auto *loader = window->findChild<QQuickItem *>(QStringLiteral("pageStackLoader"));
        return splash && loader && !splash->isVisible() && loader->property("item").value<QQuickItem *>();
    }

    [[nodiscard]] int timesShown(const QString &message) const
    {
        return int(snackbarWatch->property("shown").toStringList().count(message));
    }

    // Looks at entries queued but not yet shown, which timesShown() cannot see. Together the two
    // establish that the snackbar was never handed the sentence.
    [[nodiscard]] bool waiting(const QString &message) const
    {
        const QVariantList queue = snackbarWatch->property("waiting").toList();
        return std::any_of(queue.cbegin(), queue.cend(), [&message](const QVariant &entry) {
            return entry.toMap().value(QStringLiteral("message")).toString() == message;
        });
    }
};

} // namespace

// The real main window, signed in, over a quiz submission the client still owed when it last
// ended: the outbox sends it at start against the fixture server, and the window tells the
// student it went through, once, whether the answer lands before the window stands, after it, or
// while the window is hidden; a window opened later does not tell it again.
class tst_SubmissionAnnouncementsWindow : public QObject
{
    Q_OBJECT

private:
    quorin::test::InMemoryKeychain m_keychain;
    FixtureServer m_backend;

    // The file the client left: attempt attemptId of quiz "q" by the user, its submission owed.
    static bool leaveOwedSubmission(const QString &userId, const QString &attemptId)
    {
        // The revision here and baseRevision in the owed submission below are both 3, so the
        // submission is based on the attempt as saved.
        const QJsonObject open{{QStringLiteral("id"), attemptId},
                               {QStringLiteral("status"), QStringLiteral("ACTIVE")},
                               {QStringLiteral("revision"), 3},
                               {QStringLiteral("answers"), QJsonArray()}};
        return QuizDomain::saveSession(
            QuizDomain::sessionPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), userId,
                                    QStringLiteral("q"), attemptId),
            {{QStringLiteral("schemaVersion"), 1},
             {QStringLiteral("quizId"), QStringLiteral("q")},
             {QStringLiteral("quizTitle"), QStringLiteral("Energy")},
             {QStringLiteral("attemptId"), attemptId},
             {QStringLiteral("attempt"), open},
             {QStringLiteral("answers"), QJsonObject()},
             {QStringLiteral("pending"), QJsonObject()},
             {QStringLiteral("submissionRequested"), true},
             {QStringLiteral("submission"),
              QJsonObject{{QStringLiteral("baseRevision"), 3}, {QStringLiteral("answers"), QJsonArray()}}}});
    }

    // Sets what the server replies to this attempt's submit. With held true the request is
    // received and counted, but its answer stays back until release() is called for the same
    // route. Revision 4 follows the 3 of the saved attempt.
    void answerSubmit(const QString &attemptId, bool held)
    {
        QJsonObject submitted{{QStringLiteral("id"), attemptId},
                              {QStringLiteral("status"), QStringLiteral("SUBMITTED")},
                              {QStringLiteral("revision"), 4},
                              {QStringLiteral("submittedAt"), QStringLiteral("2024-05-01T10:30:00.000Z")}};
        FixtureServer::Response response = FixtureServer::Response::json(QJsonDocument(submitted).toJson());
        response.held = held;
        m_backend.setResponse(submitRoute(attemptId), response);
    }

    // A window opened now, once it stands, shows nothing of what was shown before.
    void aLaterWindowSaysNothingMore()
    {
        // A failed check in here returns from this helper alone; the calling test is marked failed
        // but carries on.
        Window later;
        QVERIFY(later.open());
        QTRY_VERIFY_WITH_TIMEOUT(later.stands(), 60000);
        QCOMPARE(later.timesShown(kSentence), 0);
        QVERIFY(!later.waiting(kSentence));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both names go into AppDataLocation, where leaveOwedSubmission() writes, so they are set
        // before any path is asked for.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        QVERIFY(m_backend.listen());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The fixture's authority is added to the default configuration, which later connections
        // start from, so its certificate is accepted over TLS.
        tls.addCaCertificates(FixtureServer::certificateAuthority());
        QSslConfiguration::setDefaultConfiguration(tls);
        // Taken after listen(), once the server has its address. The /api/v1/ prefix has to agree
        // with submitRoute(), or the replies would be registered under paths that are not
        // requested.
        qputenv("QUORIN_API_BASE_URL", m_backend.url(QStringLiteral("/api/v1/")).toString().toUtf8());
        // A returning student: the session is in the keychain.
        m_keychain.setValue(
            QStringLiteral("accessToken"),
            QString::fromLatin1(quorin::test::JwtMaker::expiringIn(3600, QStringLiteral("u-7"))));
        m_keychain.setValue(QStringLiteral("refreshToken"), QStringLiteral("refresh-7"));
        m_keychain.installAsNative();
        quorin::registerControllers();
    }

    void theAnswerLandsBeforeTheWindow()
    {
        answerSubmit(QStringLiteral("a1"), false);
        QVERIFY(leaveOwedSubmission(QStringLiteral("u-7"), QStringLiteral("a1")));
        QuizSubmissionOutbox *outbox = QuizSubmissionOutbox::instance();
        // Spying starts before setUserId(), so no announcement can slip by between the send and
        // the wait.
        QSignalSpy announced(outbox, &QuizSubmissionOutbox::announced);
        outbox->setUserId(QStringLiteral("u-7"));
        QVERIFY(announced.wait(60000));

        {
            Window window;
            QVERIFY(window.open());
            QTRY_COMPARE_WITH_TIMEOUT(window.timesShown(kSentence), 1, 60000);
            // Checked once, without waiting, straight after the sentence appeared: it must not
            // have been shown while the splash was still up.
            QVERIFY(window.stands());
            // Showing the sentence takes it off the outbox's list, which is what keeps the next
            // window silent.
            QCOMPARE(outbox->announcementsToShow(), QVariantList());
        }
        // The block above has closed the first window, so the later one meets the outbox alone.
        aLaterWindowSaysNothingMore();
        // Opening two windows must not send the submission again.
        QCOMPARE(m_backend.requestCount(submitRoute(QStringLiteral("a1"))), 1);
    }

    void theAnswerLandsAfterTheWindowStands()
    {
        answerSubmit(QStringLiteral("a2"), true);
        // Each test uses its own user and attempt, so files and request counts left by an earlier
        // test do not mix with this one.
        QVERIFY(leaveOwedSubmission(QStringLiteral("u-8"), QStringLiteral("a2")));
        QuizSubmissionOutbox *outbox = QuizSubmissionOutbox::instance();
        {
            Window window;
            QVERIFY(window.open());
            QTRY_VERIFY_WITH_TIMEOUT(window.stands(), 60000);
            QSignalSpy announced(outbox, &QuizSubmissionOutbox::announced);
            outbox->setUserId(QStringLiteral("u-8"));
            // One request counted while its answer is held proves the submission is under way, so
            // the zero below means unanswered rather than not yet sent.
            QTRY_COMPARE_WITH_TIMEOUT(m_backend.requestCount(submitRoute(QStringLiteral("a2"))), 1, 60000);
            QCOMPARE(window.timesShown(kSentence), 0);
            m_backend.release(submitRoute(QStringLiteral("a2")));
            QVERIFY(announced.wait(60000));
            QTRY_COMPARE_WITH_TIMEOUT(window.timesShown(kSentence), 1, 60000);
            QCOMPARE(outbox->announcementsToShow(), QVariantList());
        }
        aLaterWindowSaysNothingMore();
    }

    // Hidden, the window keeps the sentence for when the student can see it.
    void theAnswerLandsWhileTheWindowIsHidden()
    {
        answerSubmit(QStringLiteral("a3"), false);
        QVERIFY(leaveOwedSubmission(QStringLiteral("u-9"), QStringLiteral("a3")));
        QuizSubmissionOutbox *outbox = QuizSubmissionOutbox::instance();
        {
            Window window;
            QVERIFY(window.open());
            QTRY_VERIFY_WITH_TIMEOUT(window.stands(), 60000);
            // Hidden before the user id is set, so the answer cannot arrive while the window is
            // still visible.
            window.window->hide();
            QSignalSpy announced(outbox, &QuizSubmissionOutbox::announced);
            outbox->setUserId(QStringLiteral("u-9"));
            // The window hears of the sentence as it is announced.
            QVERIFY(announced.wait(60000));
            // The sentence is neither shown nor queued in the snackbar; it stays with the outbox,
            // whose list holds one entry until the window is shown again.
            QCOMPARE(window.timesShown(kSentence), 0);
            QVERIFY(!window.waiting(kSentence));
            QCOMPARE(outbox->announcementsToShow().size(), 1);
            window.window->show();
            QTRY_COMPARE_WITH_TIMEOUT(window.timesShown(kSentence), 1, 60000);
            QCOMPARE(outbox->announcementsToShow(), QVariantList());
        }
        aLaterWindowSaysNothingMore();
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(tst_SubmissionAnnouncementsWindow)
#include "tst_SubmissionAnnouncementsWindow.moc"
