/*
 * Takes an UpdateController through check, download and install against a local fixture server,
 * with the desktop's programs replaced by prepared answers, then tries the real process runner on
 * shell commands. The signer, keyring and package bytes are made once and shared, while init()
 * gives each test a new server, a newly signed offer and empty records. An install() row sets what
 * xdg-mime and gio answer before readyController() brings a controller to Ready. The substitute
 * runner records each command and holds back gio's answer, so the test can look at the controller
 * between the launch and its result.
 */
#include "app/PreferencesStore.h"
#include "tests/update/ReleaseAnswers.h"
#include "testsupport/DesktopUrlRecorder.h"
#include "testsupport/Ed25519Signer.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "update/LinuxPackageInstaller.h"
#include "update/UpdateController.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

using quorin::LinuxPackageInstaller;
using quorin::test::Ed25519Signer;
using quorin::test::FixtureServer;
using Response = FixtureServer::Response;
using Command = LinuxPackageInstaller::Command;
using CommandResult = LinuxPackageInstaller::CommandResult;

namespace {

const QString kLatest = QStringLiteral("/v2/releases/latest");
const QString kInstallerName = QStringLiteral("quorin-desktop_1.0.9-23_amd64.deb");
// Built from kInstallerName, so it has to stay below it: globals of one source file are
// initialised in the order they are written.
const QString kInstallerRoute = QStringLiteral("/releases/") + kInstallerName;
// Used twice: as the line xdg-mime prints and as the file name of the desktop entry, which is how
// an answer is matched to an installed application.
const QString kHandlerId = QStringLiteral("org.example.PackageInstaller.desktop");
const QString kRevealedText =
    QStringLiteral("Open the downloaded package with your system's software installer.");

// Where the downloaded package is expected: the folder is named version-build, here 1.0.9-23, so
// the default offer has to describe that same release.
QString targetPath()
{
    return qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/quorin/desktop/updates/1.0.9-23/") +
           kInstallerName;
}

// On Linux this is the applications folder below XDG_DATA_HOME. init() deletes it whole, so that
// variable has to point to a throwaway folder.
QString applicationsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
}

// False when the file can't be opened or fewer bytes are taken than given. It creates no folders,
// so the parent has to exist.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The result of a program that did run, whatever its exit code. One that could not be run is a
// default CommandResult instead, with started left unset.
CommandResult ranWith(int exitCode, const QByteArray &output = {})
{
    CommandResult result;
    result.started = true;
    result.exitCode = exitCode;
    result.output = output;
    return result;
}

} // namespace

// Lets processRunner_data() use CommandResult as a column type, since test data is stored through
// Qt's meta-type system. The macro has to stand outside the namespace.
Q_DECLARE_METATYPE(CommandResult)

// Installing a verified Debian package: the desktop is asked which application handles the type,
// the package opens with that one and the client quits only once it has started; without one the
// package's folder is shown and the client stays open, saying what to do; a launch that fails is
// an error. The desktop's programs are answered here; the real runner is tried on the shell.
class tst_UpdateInstallLinux : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FixtureServer> m_server;
    quorin::test::InMemoryKeychain m_keychain;
    QTemporaryDir m_keyringFolder;
    QString m_keyringPath;
    std::optional<Ed25519Signer> m_signer;
    QByteArray m_installer;
    std::unique_ptr<quorin::test::DesktopUrlRecorder> m_desktop;
    // Counts calls of the controller's quit hook, which stands in for ending the process and so
    // lets the test go on.
    int m_quits = 0;

    // What the desktop's programs answer, by program; a program not listed could not be run.
    QHash<QString, CommandResult> m_answers;
    // In the order asked, including programs that then turn out not to run.
    QList<Command> m_commands;
    // The launcher's answer waits here until the test gives it.
    std::function<void()> m_heldLaunch;

    // Gives a controller whose package is downloaded and verified, or null when either step takes
    // over 20 seconds, so the caller has to check it. The runner looks up m_answers only when a
    // command comes, so the answers must be set before install() is called.
    std::unique_ptr<UpdateController> readyController()
    {
        UpdateController::Configuration configuration;
        configuration.releaseBaseUrl = m_server->url();
        configuration.keyringPath = m_keyringPath;
        configuration.quit = [this] { ++m_quits; };
        configuration.commandRunner = [this](const Command &command, QObject *context,
                                             const LinuxPackageInstaller::CommandDone &done) {
            m_commands.append(command);
            // QHash::value() gives a default result for a program without an entry, which reads as
            // one that could not be started.
            const CommandResult answer = m_answers.value(command.program);
            // The launch is answered only when the test calls m_heldLaunch. The answer is captured
            // by value, so a later change to m_answers can't alter it.
            if (command.program == QLatin1String("gio")) {
                m_heldLaunch = [done, answer] { done(answer); };
                return;
            }
            // Answers on a later turn of the event loop, as a real process would, and not at all
            // if the context is destroyed first.
            QTimer::singleShot(0, context, [done, answer] { done(answer); });
        };
        auto controller = std::make_unique<UpdateController>(std::move(configuration));
        controller->checkForUpdates();
        if (!QTest::qWaitFor([&] { return controller->state() == UpdateController::Available; }, 20000))
            return nullptr;
        controller->download();
        if (!QTest::qWaitFor([&] { return controller->state() == UpdateController::Ready; }, 20000))
            return nullptr;
        return controller;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        // Below the offered 1.0.9, so that the check ends in Available.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.8"));
        // Stops the run before init() can delete the applications folder of the real user's data
        // directory.
        QVERIFY(!qEnvironmentVariable("XDG_DATA_HOME").isEmpty());
        // Connections take the default configuration when they are made, so this has to come
        // before the first request.
        QSslConfiguration::setDefaultConfiguration(FixtureServer::clientConfiguration());
        m_keychain.installAsNative();
        // Kept for the whole run: init() removes only the "updates" group.
        quorin::PreferencesStore::open()->setValue(QStringLiteral("installationUuid"),
                                                   QStringLiteral("3f2b8c1e-5d4a-4e6f-9b7c-0a1d2e3f4a5b"));
        m_signer = Ed25519Signer::generate();
        QVERIFY(m_keyringFolder.isValid());
        m_keyringPath = m_keyringFolder.filePath(QStringLiteral("update-keyring.json"));
        // The controller checks the package against this file, so it has to hold the key of the
        // same signer that signs the offer in init().
        QVERIFY(writeFile(m_keyringPath, Ed25519Signer::keyring({*m_signer})));
        // The fixed seed gives the same 256 KiB on each run, so a failure can be repeated.
        QRandomGenerator generator(23);
        m_installer.resize(256 * 1024);
        for (char &byte : m_installer)
            byte = char(generator.generate() & 0xff);
        m_desktop = std::make_unique<quorin::test::DesktopUrlRecorder>(QStringList{QStringLiteral("file")});
    }

    void cleanupTestCase() { m_desktop.reset(); }

    // The offer contains the installer's full URL on this server, so it is rebuilt with each new
    // server.
    void init()
    {
        m_server = std::make_unique<FixtureServer>();
        QVERIFY(m_server->listen());
        using quorin::test::ReleaseAnswers;
        // The signature covers the raw 32-byte SHA-256 digest, not the package bytes themselves.
        const QByteArray digest = QCryptographicHash::hash(m_installer, QCryptographicHash::Sha256);
        const QJsonObject offer =
            ReleaseAnswers::withInstaller(ReleaseAnswers::offer(), m_server->url(kInstallerRoute),
                                          m_installer, m_signer->keyId(), m_signer->sign(digest));
        m_server->setResponse(kLatest, Response::json(ReleaseAnswers::encode(offer)));
        m_server->setResponse(kInstallerRoute,
                              Response(200, m_installer, "application/vnd.debian.binary-package"));

        std::unique_ptr<QSettings> settings = quorin::PreferencesStore::open();
        // Update state stored by one row would otherwise carry over into the next.
        settings->remove(QStringLiteral("updates"));
        // Also succeeds when the folder doesn't exist, as in rows that install no entry.
        QVERIFY(QDir(applicationsFolder()).removeRecursively());
        m_answers.clear();
        m_commands.clear();
        // Drops a callback left by a test that ended early, whose controller is already gone.
        m_heldLaunch = {};
        m_quits = 0;
        m_desktop->clear();
    }

    void cleanup() { m_server.reset(); }

    void install_data()
    {
        QTest::addColumn<QByteArray>("query"); // what xdg-mime prints; empty: it could not be run
        QTest::addColumn<bool>("entry");       // the named desktop entry is installed
        QTest::addColumn<QString>("launch");   // "starts", "fails" or "missing"
        QTest::addColumn<QString>("outcome");  // "opened", "revealed" or "failed"

        // The line ends in a newline as a program prints it, while install() expects the entry's
        // path without one, so the controller has to trim the answer.
        const QByteArray handler = kHandlerId.toLatin1() + '\n';
        QTest::newRow("installer application") << handler << true << "starts"
                                               << "opened";
        QTest::newRow("installer application fails to start") << handler << true << "fails"
                                                              << "failed";
        // Here gio gets no answer at all, unlike the row above where it runs and exits with 1.
        // Both have to end as the same failure.
        QTest::newRow("no launcher") << handler << true << "missing"
                                     << "failed";
        // xdg-mime runs and exits with 0 but names nothing, unlike the next row, where it could
        // not be run.
        QTest::newRow("none registered") << QByteArray("\n") << false << "starts"
                                         << "revealed";
        QTest::newRow("no xdg-mime") << QByteArray() << false << "starts"
                                     << "revealed";
        // The id alone is not enough: with no such entry in the applications folder, the launcher
        // must not be asked.
        QTest::newRow("registered, not installed") << handler << false << "starts"
                                                   << "revealed";
        // gio would answer 0 in this row too, so a path wrongly taken as an id would show up as a
        // second command.
        QTest::newRow("a path, not a desktop id")
            << QByteArray("/usr/share/applications/x.desktop\n") << false << "starts"
            << "revealed";
    }

    void install()
    {
        QFETCH(QByteArray, query);
        QFETCH(bool, entry);
        QFETCH(QString, launch);
        QFETCH(QString, outcome);
        const QString entryPath = applicationsFolder() + QLatin1Char('/') + kHandlerId;
        if (entry) {
            // Needed first, because init() removed the folder and writeFile() does not create it.
            QVERIFY(QDir().mkpath(applicationsFolder()));
            QVERIFY(writeFile(entryPath, "[Desktop Entry]\nType=Application\nName=Packages\nExec=true %f\n"));
        }
        if (!query.isEmpty())
            m_answers.insert(QStringLiteral("xdg-mime"), ranWith(0, query));
        // "starts" becomes exit code 0 and "fails" 1; "missing" leaves gio without an entry.
        if (launch != QLatin1String("missing"))
            m_answers.insert(QStringLiteral("gio"), ranWith(launch == QLatin1String("starts") ? 0 : 1));

        const std::unique_ptr<UpdateController> controller = readyController();
        QVERIFY(controller);
        // Both spies are made after Ready is reached, so they count only what install() causes.
        QSignalSpy stateChanges(controller.get(), &UpdateController::stateChanged);
        QSignalSpy failed(controller.get(), &UpdateController::downloadFailed);
        controller->install();
        QTRY_VERIFY_WITH_TIMEOUT(!m_commands.isEmpty(), 60000);
        const Command asked = m_commands.first();
        QCOMPARE(asked.program, QStringLiteral("xdg-mime"));
        QCOMPARE(asked.arguments, QStringList({QStringLiteral("query"), QStringLiteral("default"),
                                               QStringLiteral("application/vnd.debian.binary-package")}));
        // The handler's id comes on standard output, so without this flag the answer would be
        // lost.
        QVERIFY(asked.readsOutput);

        if (outcome == QLatin1String("revealed")) {
            // The state stays Ready, yet stateChanged is sent once, because the message to the
            // user has changed.
            QTRY_COMPARE_WITH_TIMEOUT(stateChanges.size(), 1, 60000);
            QCOMPARE(m_commands.size(), 1);
            QCOMPARE(m_desktop->opened(),
                     QList<QUrl>({QUrl::fromLocalFile(QFileInfo(targetPath()).absolutePath())}));
            QCOMPARE(controller->state(), UpdateController::Ready);
            QCOMPARE(controller->errorMessage(), kRevealedText);
            QCOMPARE(m_quits, 0);
            QVERIFY(failed.isEmpty());
            return;
        }

        // The launcher has the package; the client waits for it to say the application started.
        QTRY_COMPARE_WITH_TIMEOUT(m_commands.size(), 2, 60000);
        const Command launched = m_commands.at(1);
        QCOMPARE(launched.program, QStringLiteral("gio"));
        QCOMPARE(launched.arguments, QStringList({QStringLiteral("launch"), entryPath, targetPath()}));
        // Only the exit code of the launcher matters, so its output is not asked for.
        QVERIFY(!launched.readsOutput);
        QCOMPARE(m_quits, 0);
        QCOMPARE(controller->state(), UpdateController::Ready);
        // Runs the runner's callback directly, so its effects are there on return and the checks
        // below need no waiting.
        m_heldLaunch();

        QVERIFY(m_desktop->opened().isEmpty());
        if (outcome == QLatin1String("opened")) {
            QCOMPARE(m_quits, 1);
            QCOMPARE(controller->state(), UpdateController::Ready);
            QVERIFY(failed.isEmpty());
            return;
        }
        QCOMPARE(m_quits, 0);
        QCOMPARE(controller->state(), UpdateController::Error);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The installer could not be opened."));
        // The failure is announced exactly once, besides being kept as the state and message.
        QCOMPARE(failed.size(), 1);
    }

    // The runner the client uses: real processes, their exit codes and, when asked, their output.
    void processRunner_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("readsOutput");
        QTest::addColumn<CommandResult>("expected");

        // Prints a line and ends with 3, so that a non-zero exit code is seen to leave the output
        // intact.
        const QStringList printsAndEnds{QStringLiteral("-c"),
                                        QStringLiteral("printf 'a.desktop\\n'; exit 3")};
        QTest::newRow("output read") << QStringLiteral("sh") << printsAndEnds << true
                                     << ranWith(3, "a.desktop\n");
        QTest::newRow("output not read") << QStringLiteral("sh") << printsAndEnds << false << ranWith(3);
        // The shell kills itself, so there is no exit code of its own: the runner reports it as
        // started, with -1.
        QTest::newRow("killed") << QStringLiteral("sh")
                                << QStringList{QStringLiteral("-c"), QStringLiteral("kill -9 $$")} << true
                                << ranWith(-1);
        QTest::newRow("no such program")
            << QStringLiteral("quorin-no-such-program") << QStringList() << true << CommandResult();
    }

    void processRunner()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, readsOutput);
        QFETCH(CommandResult, expected);
        QObject context;
        QList<CommandResult> results;
        LinuxPackageInstaller::processRunner()({program, arguments, readsOutput}, &context,
                                               [&](const CommandResult &result) { results.append(result); });
        // The result comes through the event loop, which this wait keeps turning.
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 60000);
        QCOMPARE(results.first().started, expected.started);
        QCOMPARE(results.first().exitCode, expected.exitCode);
        QCOMPARE(results.first().output, expected.output);
        // Reported once: a later turn of the event loop brings nothing more.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(results.size(), 1);
    }

    // Destroying the context has to end the wait for the process without calling back, since the
    // callback may use objects that went with it.
    void processRunnerIsSilentOnceItsContextIsGone()
    {
        auto context = std::make_unique<QObject>();
        int results = 0;
        LinuxPackageInstaller::processRunner()(
            {QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30")}, false}, context.get(),
            [&](const CommandResult &) { ++results; });
        // The runner makes its process a child of the context before it returns. Without children,
        // value(0) is null and the next check fails instead of crashing.
        auto *process = qobject_cast<QProcess *>(context->children().value(0));
        QVERIFY(process);
        // Ensures that a live process is destroyed; the 30-second sleep keeps it from ending by
        // itself first.
        QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::Running, 60000);
        // QProcess warns when it is destroyed while running. The message has to be announced
        // before the reset, and the test fails if it doesn't come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Destroyed while process")));
        context.reset();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(results, 0);
    }
};

QTEST_MAIN(tst_UpdateInstallLinux)
#include "tst_UpdateInstallLinux.moc"
