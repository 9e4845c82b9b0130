// Text typed into a written answer survives the client being killed while the field still has the
// focus. The program runs itself again as the client (quiz-typing-child.qml on the quiz page's
// set-up, in folders of its own), which opens an attempt, types into the field and keeps the focus
// there; this test kills it with SIGKILL and reads the attempt file it left behind.
#include "testsupport/ProcessSandbox.h"
#include "testsupport/QuizPageTestSetup.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QtQuickTest>

namespace {

const QByteArray kChildVariable = "QUORIN_QUIZ_TYPING_CHILD";
// What the child types, and the line it writes once the text is in the field.
const QString kTyped = QStringLiteral("typed before the crash");
const QByteArray kTypedMark = "quiz-typing-child: typed";

// The written answers of every attempt file under the folder, by question id.
QJsonObject answersInAttemptFiles(const QString &folder)
{
    QJsonObject answers;
    QDirIterator files(folder, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.contains(QLatin1String("/quiz-sessions/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonObject fileAnswers = saved.value(QStringLiteral("answers")).toObject();
        for (auto answer = fileAnswers.constBegin(); answer != fileAnswers.constEnd(); ++answer)
            answers.insert(answer.key(), answer.value());
    }
    return answers;
}

} // namespace

class tst_QuizTypingSurvivesKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedTextIsInTheAttemptFileWhenTheClientIsKilled()
    {
        quorin::test::ProcessSandbox sandbox;
        QVERIFY(sandbox.isValid());
        QProcessEnvironment environment = sandbox.environment();
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        connect(&child, &QProcess::readyRead, this, [&] { output += child.readAll(); });
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted(30000));

        // The bounds only end a failing run.
        QVERIFY2(QTest::qWaitFor(
                     [&] { return output.contains(kTypedMark) || child.state() == QProcess::NotRunning; },
                     120000) &&
                     output.contains(kTypedMark),
                 output.constData());
        // The child never lets the field's focus go: only the typing itself can bring the text here.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return answersInAttemptFiles(sandbox.dataHome()).value(QStringLiteral("q2")) ==
                                    kTyped ||
                                child.state() == QProcess::NotRunning;
                     },
                     60000) &&
                     child.state() == QProcess::Running,
                 output.constData());

        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(!output.contains("FAIL!"), output.constData());
        // What the killed client left is whole and holds the text.
        QCOMPARE(answersInAttemptFiles(sandbox.dataHome()).value(QStringLiteral("q2")).toString(), kTyped);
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
