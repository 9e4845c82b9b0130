// What the student gave survives the client being killed. The program runs itself again as the
// client (quiz-typing-child.qml on the quiz page's set-up, in folders of its own) and kills it with
// SIGKILL, then reads the attempt file it left behind:
// - text typed into a written answer, killed while the field still has the focus;
// - answers chosen by key, killed right after the page said one was saved on this computer, while
//   the next answer's file is on its way: every answer said to be saved is in the file, and the
//   file is whole.
#include "testsupport/ProcessSandbox.h"
#include "testsupport/QuizPageTestSetup.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QtQuickTest>
#include <memory>

namespace {

const QByteArray kChildVariable = "QUORIN_QUIZ_TYPING_CHILD";
// What the child types, and the line it writes once the text is in the field.
const QString kTyped = QStringLiteral("typed before the crash");
const QByteArray kTypedMark = "quiz-typing-child: typed";

// What the attempt files under the folder hold: the answers of every file by question id, and the
// files that could not be read as a whole session.
struct AttemptFiles
{
    QJsonObject answers;
    int files = 0;
    QStringList unreadable;
};

AttemptFiles attemptFilesIn(const QString &folder)
{
    AttemptFiles found;
    QDirIterator files(folder, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.contains(QLatin1String("/quiz-sessions/")))
            continue;
        ++found.files;
        QFile file(path);
        const QJsonDocument document =
            file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()) : QJsonDocument();
        if (!document.isObject()) {
            found.unreadable.append(path);
            continue;
        }
        const QJsonObject fileAnswers = document.object().value(QStringLiteral("answers")).toObject();
        for (auto answer = fileAnswers.constBegin(); answer != fileAnswers.constEnd(); ++answer)
            found.answers.insert(answer.key(), answer.value());
    }
    return found;
}

// The client, run by this program in folders of its own, running one function of the child's test.
class Child
{
public:
    explicit Child(const QString &function)
    {
        QProcessEnvironment environment = m_sandbox.environment();
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, &m_process,
                         [this] { m_output += m_process.readAll(); });
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("QuizTypingChild::") + function});
    }

    [[nodiscard]] bool started() { return m_sandbox.isValid() && m_process.waitForStarted(30000); }
    [[nodiscard]] bool running() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] const QByteArray &output() const { return m_output; }
    [[nodiscard]] QString dataHome() const { return m_sandbox.dataHome(); }
    // Waits until the output holds the mark, or the child ended; the bound only ends a failing run.
    [[nodiscard]] bool waitFor(const QByteArray &mark)
    {
        return QTest::qWaitFor([&] { return m_output.contains(mark) || !running(); }, 120000) &&
               m_output.contains(mark);
    }
    // SIGKILL; true when the child was running until then.
    [[nodiscard]] bool kill()
    {
        if (!running())
            return false;
        m_process.kill();
        return m_process.waitForFinished(30000) && m_process.exitStatus() == QProcess::CrashExit;
    }

private:
    quorin::test::ProcessSandbox m_sandbox;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class tst_QuizTypingSurvivesKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedTextIsInTheAttemptFileWhenTheClientIsKilled()
    {
        Child child(QStringLiteral("test_typeAndWaitToBeKilled"));
        QVERIFY(child.started());
        QVERIFY2(child.waitFor(kTypedMark), child.output().constData());
        // The child never lets the field's focus go: only the typing itself can bring the text here.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return attemptFilesIn(child.dataHome()).answers.value(QStringLiteral("q2")) ==
                                    kTyped ||
                                !child.running();
                     },
                     60000) &&
                     child.running(),
                 child.output().constData());

        QVERIFY(child.kill());
        QVERIFY2(!child.output().contains("FAIL!"), child.output().constData());
        // What the killed client left is whole and holds the text.
        QCOMPARE(attemptFilesIn(child.dataHome()).answers.value(QStringLiteral("q2")).toString(), kTyped);
    }

    void answersSaidToBeSavedAreOnDiskWhenTheClientIsKilled_data()
    {
        QTest::addColumn<int>("killAfterRound");
        QTest::newRow("after the first answer") << 0;
        QTest::newRow("after the sixth answer") << 5;
        QTest::newRow("after the twenty-fourth answer") << 23;
    }

    void answersSaidToBeSavedAreOnDiskWhenTheClientIsKilled()
    {
        QFETCH(int, killAfterRound);
        Child child(QStringLiteral("test_answerAndWaitToBeKilled"));
        QVERIFY(child.started());
        const QByteArray mark = "quiz-typing-child: saved " + QByteArray::number(killAfterRound) + '\n';
        QVERIFY2(child.waitFor(mark), child.output().constData());

        // At once: the child is on its way with the next answers meanwhile.
        QVERIFY2(child.kill(), child.output().constData());
        QVERIFY2(!child.output().contains("FAIL!"), child.output().constData());

        // Every answer the page said was saved is in a whole file; answers given after the last
        // such word may be there too.
        static const QRegularExpression saved(QStringLiteral("quiz-typing-child: saved (\\d+)\\n"));
        int lastReported = -1;
        for (auto match = saved.globalMatch(QString::fromUtf8(child.output())); match.hasNext();)
            lastReported = match.next().captured(1).toInt();
        QVERIFY(lastReported >= killAfterRound);
        const AttemptFiles files = attemptFilesIn(child.dataHome());
        QCOMPARE(files.unreadable, QStringList());
        QCOMPARE(files.files, 1);
        for (int round = 0; round <= lastReported; ++round)
            QCOMPARE(files.answers.value(QStringLiteral("q%1").arg(round + 1)), QJsonValue(round % 3));
        for (auto answer = files.answers.constBegin(); answer != files.answers.constEnd(); ++answer) {
            const int round = answer.key().mid(1).toInt() - 1;
            QCOMPARE(answer.value(), QJsonValue(round % 3));
        }
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable.constData())) {
        quorin::test::QuizPageTestSetup setup;
        return quick_test_main_with_setup(argc, argv, "quiz_typing_child", QUORIN_QUIZ_TYPING_CHILD_QML,
                                          &setup);
    }
    QCoreApplication application(argc, argv);
    tst_QuizTypingSurvivesKill test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_QuizTypingSurvivesKill.moc"
