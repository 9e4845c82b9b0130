/*
 * Drives an UpdateController through check, download, verification and install, with a fixture
 * server giving both the release answer and the installer bytes. A test sets the answer for each
 * route, builds a controller through makeController(), lets check() bring in the offer and then
 * calls download() or install(), reading the result from state, messages, files and settings. The
 * controller's hooks for free space, quitting, commands and verification start lead back into
 * members of the test object, so a test can change conditions while a controller lives. Settings,
 * cache folder and server are shared state that init() resets before each test; keys, keyring and
 * installer bytes are made once. Answers have to be in place before the call that fetches them.
 */
#include "app/DiagnosticLogger.h"
#include "app/PreferencesStore.h"
#include "tests/update/ReleaseAnswers.h"
#include "testsupport/DesktopUrlRecorder.h"
#include "testsupport/Ed25519Signer.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "testsupport/LogLineParser.h"
#include "testsupport/SmallVolume.h"
#include "update/UpdateController.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>

using quorin::test::Ed25519Signer;
using quorin::test::FixtureServer;
using quorin::test::LogLineParser;
using Response = FixtureServer::Response;
using Command = quorin::LinuxPackageInstaller::Command;

// Lets a State value be held in a QVariant, the form in which Qt Test and signal spies keep typed
// values.
Q_DECLARE_METATYPE(UpdateController::State)

namespace {

// The route a check asks; answerWith() and a few tests replace its response, and its request count
// tells how many checks went out.
const QString kLatest = QStringLiteral("/v2/releases/latest");
const QString kInstallationId = QStringLiteral("3f2b8c1e-5d4a-4e6f-9b7c-0a1d2e3f4a5b");
// The text 1.0.9-23 stands here and again in installerFolder(); change both together, or the
// expected path no longer fits the offer.
const QString kInstallerName = QStringLiteral("quorin-desktop_1.0.9-23_amd64.deb");
const QString kInstallerRoute = QStringLiteral("/releases/") + kInstallerName;
// 3,145,745 bytes. The odd 17 keeps the size from being a multiple of any power-of-two chunk, so
// the last chunk is a partial one.
constexpr qint64 kInstallerSize = 3 * 1024 * 1024 + 17;
// 2^40 bytes, far above any installer here except the declared size of 2^63 - 1. The cast comes
// before the shift because shifting a 32-bit int by 40 is undefined.
constexpr qint64 kPlentyOfSpace = qint64(1) << 40;

// The generator is seeded anew with a fixed value on each call, so equal sizes give equal bytes in
// every run and a shorter result is a prefix of a longer one. Size 0 gives an empty array.
QByteArray randomBytes(qint64 size)
{
    QRandomGenerator generator(37);
    // Left unfilled because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 index = 0; index < size; ++index)
        bytes[index] = char(generator.generate() & 0xff);
    return bytes;
}

// Returns the raw 32 bytes, not hex. The signatures in these tests are made over this digest
// rather than over the installer itself; answerWith() turns it into hex for the answer.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// The object is returned with its group still open, so callers use bare keys such as verifiedPath,
// and remove() with an empty key clears this group and nothing outside it.
std::unique_ptr<QSettings> updateSettings()
{
    std::unique_ptr<QSettings> settings = quorin::PreferencesStore::open();
    settings->beginGroup(QStringLiteral("updates"));
    return settings;
}

// The recorded required release, as stored.
QVariantList requiredRecord()
{
    // The list has four entries whatever is stored: a missing key adds an invalid QVariant. Two
    // records therefore compare equal only if the same keys are present with the same values.
    const std::unique_ptr<QSettings> settings = updateSettings();
    QVariantList record;
    for (const char *key : {"requiredVersion", "requiredBuild", "requiredDeadline", "requiredResponse"})
        record.append(settings->value(QLatin1String(key)));
    return record;
}

// There is no fallback for an unset variable: the path would then start at /quorin in the file
// system root. initTestCase() stops on that case, because init() deletes this folder with all its
// contents.
QString updatesFolder()
{
    return qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/quorin/desktop/updates");
}

QString installerFolder()
{
    return updatesFolder() + QStringLiteral("/1.0.9-23");
}

QString targetPath()
{
    return installerFolder() + QLatin1Char('/') + kInstallerName;
}

// Hidden and system entries are listed too, so a leftover partial file shows up even under a
// dotted name. A folder that does not exist gives an empty list, the same as an empty folder.
QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A file that cannot be opened gives the same empty result as an empty file, so a test that
// expects empty content has to check separately that the file exists.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content, so writing a shorter array leaves no tail of the old file behind.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every verification started so far has given its verdict, and the verdict has reached the
// controller: the worker is done, and the event it posted to the GUI thread is delivered.
void settleVerifications()
{
    // The wait comes first, since the verdict event exists only after the worker has posted it.
    // The wait has no time limit and blocks the GUI thread, so a test must not call this while its
    // own hook still holds a worker.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

// Keeps the permission bits along with the set-id and sticky bits, so 0700 matches only if none of
// those is set. A failed stat gives -1, which no mode can equal.
int modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

} // namespace

// An offered installer against a fixture release service: its download into the cache folder,
// every way the transfer or the verification can fail, the remembered installer, installing, and
// the signing keys it is checked against.
class tst_UpdateDownload : public QObject
{
    Q_OBJECT

public:
    // Each value has one row in failures_data() and one case in failures(). Some change what the
    // installer route serves, some what the release answer declares, and the rest the disk or the
    // reported free space; a new value needs both a row and a case.
    enum class Fault {
        LongerBody,
        FarLongerBody,
        ShorterBody,
        OtherBytes,
        NotFound,
        RedirectToPlainHttp,
        Hung,
        UnknownKey,
        OtherKey,
        FolderWhileHeld,
        FolderBefore,
        FreeSpaceShort,
        NoVolume,
        HugeSize,
    };
    // Makes the enum known to Qt's meta type system, so that the fault column of failures_data()
    // can hold it.
    Q_ENUM(Fault)

private:
    // What the release answer says of the installer.
    struct Release
    {
        QByteArray installer; // its size and digest are declared
        // The keyring entry the signature is to be checked against. It can name a different key
        // from the one that signed, which is how the OtherKey fault is built.
        QString keyId;
        // Raw signature over the SHA-256 digest; answerWith() encodes it as Base64.
        QByteArray signature;
        bool required = false;
        // Empty in a normal release, where answerWith() declares installer.size(). The HugeSize
        // fault sets it, so that the declared size parts from the real one.
        std::optional<qint64> size; // declared instead of the installer's own
    };

    // Replaced before each test, so request counts start at zero. makeController() reads its URL
    // when it builds the configuration, so a controller belongs to the server of its own test.
    std::unique_ptr<FixtureServer> m_server;
    quorin::test::InMemoryKeychain m_keychain;
    // Holds the keyring file for the life of the test object; the folder is deleted with it, so
    // m_keyringPath must not be used beyond that.
    QTemporaryDir m_keyringFolder;
    QString m_keyringPath;
    // Optional because the keys are generated in initTestCase(), not at construction. They are
    // dereferenced without a check, so nothing may use them earlier.
    std::optional<Ed25519Signer> m_signer;   // its key is in the keyring
    std::optional<Ed25519Signer> m_stranger; // its key is not
    // Shared by the tests and not modified after initTestCase(). A test that needs other bytes
    // copies it first.
    QByteArray m_installer;
    // What the free space hook answers. An empty optional stands for a folder whose volume cannot
    // be found, which differs from a volume with 0 bytes free.
    std::optional<qint64> m_freeSpace;
    // Folders the controller asked about, in order, which shows both where it measures and how
    // often.
    QStringList m_freeSpaceFolders;
    int m_quits = 0;
    // The commands the installation ran; each is answered as a desktop without xdg-utils would.
    QList<Command> m_commands;
    // Runs on whichever thread starts the verification, normally a worker, so what it captures has
    // to be fit for use from there. init() empties it, which also drops references to the locals
    // of the previous test.
    std::function<void()> m_verificationStarted;
    QUrl m_releaseBaseUrl; // empty: the fixture server
    // Made once for file and https links; init() clears its list, so a test sees only the links
    // opened on its own behalf.
    std::unique_ptr<quorin::test::DesktopUrlRecorder> m_desktop;

    // Key id, digest and signature belong together here. Tests break one of them by changing the
    // returned copy.
    [[nodiscard]] Release goodRelease(bool required = false) const
    {
        return {m_installer, m_signer->keyId(), m_signer->sign(sha256(m_installer)), required, std::nullopt};
    }

    // Takes a standard offer and overwrites the fields of its action with values for this server
    // and release. It replaces the earlier answer on the route, so a controller learns of it only
    // through a new check. With held set, the answer stays back until release(kLatest) is called.
    void answerWith(const Release &release, bool held = false)
    {
        QJsonObject answer = quorin::test::ReleaseAnswers::offer(release.required);
        // toObject() gives a copy, so the changed action has to be inserted into the answer again
        // at the end.
        QJsonObject action = answer.value(QStringLiteral("action")).toObject();
        action.insert(QStringLiteral("url"), m_server->url(kInstallerRoute).toString());
        action.insert(QStringLiteral("filename"), kInstallerName);
        action.insert(QStringLiteral("size"), release.size.value_or(release.installer.size()));
        // The digest is of the release's own bytes, whatever the installer route serves. That gap
        // is what the digest faults rely on.
        action.insert(QStringLiteral("sha256"), QString::fromLatin1(sha256(release.installer).toHex()));
        action.insert(QStringLiteral("signingKeyID"), release.keyId);
        action.insert(QStringLiteral("detachedSignature"), QString::fromLatin1(release.signature.toBase64()));
        answer.insert(QStringLiteral("action"), action);
        Response response = Response::json(quorin::test::ReleaseAnswers::encode(answer));
        response.held = held;
        m_server->setResponse(kLatest, response);
    }

    // Takes effect for later requests, so a test can serve a broken installer first and the good
    // one for the second attempt on the same controller.
    void serve(const Response &response) { m_server->setResponse(kInstallerRoute, response); }
    // Returns a separate response that the caller may still alter, for example its body, its rate
    // or its held flag, before passing it to serve().
    [[nodiscard]] static Response installerResponse(const QByteArray &bytes)
    {
        return Response(200, bytes, "application/vnd.debian.binary-package");
    }

    // An empty keyringPath selects the shared keyring. The hooks capture this test object and read
    // its members when called, not when the controller is built, so a later change to m_freeSpace
    // or m_verificationStarted reaches a controller that already exists.
    std::unique_ptr<UpdateController> makeController(int stallTimeoutMs = 20000,
                                                     const QString &keyringPath = QString())
    {
        UpdateController::Configuration configuration;
        configuration.releaseBaseUrl = m_releaseBaseUrl.isEmpty() ? m_server->url() : m_releaseBaseUrl;
        configuration.stallTimeoutMs = stallTimeoutMs;
        configuration.keyringPath = keyringPath.isEmpty() ? m_keyringPath : keyringPath;
        // Records the question before answering it, so a call counts even when the answer makes
        // the download fail.
        configuration.freeSpace = [this](const QString &folder) {
            m_freeSpaceFolders.append(folder);
            return m_freeSpace;
        };
        // Counted instead of carried out, as really quitting would end the test run.
        configuration.quit = [this] { ++m_quits; };
        configuration.commandRunner = [this](const Command &command, QObject *context,
                                             const quorin::LinuxPackageInstaller::CommandDone &done) {
            m_commands.append(command);
            // The zero timer answers from the event loop, after the runner has returned, as a real
            // process would. With context as receiver, the answer is dropped if that object is
            // destroyed first.
            QTimer::singleShot(0, context, [done] { done({}); });
        };
        configuration.verificationStarted = [this] {
            // The check is needed because calling an empty std::function throws, and most tests
            // set no hook.
            if (m_verificationStarted)
                m_verificationStarted();
        };
        return std::make_unique<UpdateController>(std::move(configuration));
    }

    // Begins a check and waits until the discovery has ended.
    static void check(UpdateController &controller)
    {
        // The spy is made before the call, so a change signalled inside checkForUpdates() is not
        // missed. Both conditions below are needed: the state is not yet Checking at the start, so
        // testing the state alone could pass before anything had happened.
        QSignalSpy stateChanges(&controller, &UpdateController::stateChanged);
        controller.checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(!stateChanges.isEmpty() && controller.state() != UpdateController::Checking,
                                 60000);
    }

    // The answer is set before the check that fetches it. The result is normally Available, or
    // Required for a required release, but callers compare the state themselves, since a failed
    // wait in check() leaves only that helper. The installer route can still be set up later,
    // until download() is called.
    std::unique_ptr<UpdateController> offeredController(const Release &release, int stallTimeoutMs = 20000)
    {
        answerWith(release);
        std::unique_ptr<UpdateController> controller = makeController(stallTimeoutMs);
        check(*controller);
        return controller;
    }

    // Ends on success and on failure alike, so the caller has to compare the state. It relies on
    // download() having entered Downloading by the time it returns; if the call is ignored, the
    // wait passes at once.
    static void downloadToEnd(UpdateController &controller)
    {
        controller.download();
        QTRY_VERIFY_WITH_TIMEOUT(controller.state() != UpdateController::Downloading, 60000);
    }

    // A controller whose download of the good installer has reached Ready.
    std::unique_ptr<UpdateController> readyController()
    {
        // Afterwards the installer lies at targetPath() and its path is in the settings; both
        // outlast the controller, which rememberedInstaller() builds on.
        serve(installerResponse(m_installer));
        std::unique_ptr<UpdateController> controller = offeredController(goodRelease());
        downloadToEnd(*controller);
        return controller;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt derives its default settings and standard paths from these names, so they are set
        // before anything opens a store. The version 1.0.8 lies below the offered 1.0.9.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.8"));
        // Has to stop the run here, because init() removes a folder below this path recursively.
        QVERIFY(!qEnvironmentVariable("XDG_CACHE_HOME").isEmpty());
        // Requests that carry no TLS configuration of their own use this default, such as the
        // probe request in runningDownloadTakesNoSecondRequest().
        QSslConfiguration::setDefaultConfiguration(FixtureServer::clientConfiguration());
        m_keychain.installAsNative();
        // A known id, so that failureTextsHideTheDetail() can search messages and the log for its
        // exact text. It lies outside the updates group and so survives the clearing in init().
        quorin::PreferencesStore::open()->setValue(QStringLiteral("installationUuid"), kInstallationId);
        m_signer = Ed25519Signer::generate();
        m_stranger = Ed25519Signer::generate();
        QVERIFY(m_keyringFolder.isValid());
        m_keyringPath = m_keyringFolder.filePath(QStringLiteral("update-keyring.json"));
        // The key that signs comes second, after a key that signs nothing here.
        QVERIFY(writeFile(m_keyringPath, Ed25519Signer::keyring({Ed25519Signer::generate(), *m_signer})));
        // Made once, as the same bytes serve as the expected file content throughout.
        m_installer = randomBytes(kInstallerSize);
        m_desktop = std::make_unique<quorin::test::DesktopUrlRecorder>(
            QStringList{QStringLiteral("file"), QStringLiteral("https")});
    }

    void cleanupTestCase() { m_desktop.reset(); }

    void init()
    {
        m_server = std::make_unique<FixtureServer>();
        QVERIFY(m_server->listen());
        // An empty key removes everything in the open group, which includes the verified path and
        // the required release left by the previous test.
        updateSettings()->remove(QString());
        // Succeeds as well when the folder does not exist. Without this step, an installer from an
        // earlier test could be found in the cache and verified.
        QVERIFY(QDir(updatesFolder()).removeRecursively());
        m_freeSpace = kPlentyOfSpace;
        m_freeSpaceFolders.clear();
        m_quits = 0;
        m_desktop->clear();
        m_commands.clear();
        m_verificationStarted = {};
        m_releaseBaseUrl.clear();
    }

    // Runs after the test function has returned, so controllers held in its local variables are
    // destroyed before the server goes.
    void cleanup() { m_server.reset(); }

    void downloadsVerifiesAndCommits_data()
    {
        // The empty row declares a size of 0: there are no bytes to measure progress by, yet it
        // still has to start at 0.0 and end at 1.0, and an empty file has to be committed.
        QTest::addColumn<QByteArray>("installer");
        QTest::newRow("a few MiB") << randomBytes(kInstallerSize);
        QTest::newRow("empty") << QByteArray();
    }

    void downloadsVerifiesAndCommits()
    {
        QFETCH(QByteArray, installer);
        Response served = installerResponse(installer);
        // At this rate the 3 MiB take about 0.4 s, long enough for progress to be seen between 0
        // and 1.
        served.bytesPerSecond = 8 * 1024 * 1024; // a few dozen progress reports
        serve(served);
        const std::unique_ptr<UpdateController> controller = offeredController(
            {installer, m_signer->keyId(), m_signer->sign(sha256(installer)), false, std::nullopt});
        QCOMPARE(controller->state(), UpdateController::Available);

        // Signals of three kinds go into one list, because their order relative to each other is
        // what is checked; separate spies would lose it.
        QStringList events;
        QList<double> progressValues;
        connect(controller.get(), &UpdateController::stateChanged, controller.get(), [&] {
            events.append(QStringLiteral("state %1").arg(controller->state()));
            // Progress is sampled on state changes too, so a value that is reset or jumps around a
            // change of state is caught as well.
            progressValues.append(controller->progress());
        });
        connect(controller.get(), &UpdateController::progressChanged, controller.get(), [&] {
            events.append(QStringLiteral("progress"));
            progressValues.append(controller->progress());
        });
        connect(controller.get(), &UpdateController::candidateChanged, controller.get(),
                [&] { events.append(QStringLiteral("candidate")); });
        downloadToEnd(*controller);

        QCOMPARE(controller->state(), UpdateController::Ready);
        QCOMPARE(controller->errorMessage(), QString());
        // Entering Downloading comes before any progress report, and progress already reads 0.0 at
        // that moment.
        QCOMPARE(events.first(), QStringLiteral("state %1").arg(UpdateController::Downloading));
        QCOMPARE(progressValues.first(), 0.0);
        for (qsizetype index = 1; index < progressValues.size(); ++index) {
            QVERIFY2(progressValues.at(index) >= progressValues.at(index - 1), qPrintable(events.join(',')));
            QVERIFY(progressValues.at(index) <= 1.0);
        }
        // The final progress report comes first, then the candidate change, then Ready, so a
        // listener that acts on Ready has already been told of the rest.
        QCOMPARE(events.mid(events.size() - 3),
                 QStringList({QStringLiteral("progress"), QStringLiteral("candidate"),
                              QStringLiteral("state %1").arg(UpdateController::Ready)}));
        QCOMPARE(controller->progress(), 1.0);

        QCOMPARE(controller->verifiedPath(), targetPath());
        QCOMPARE(updateSettings()->value(QStringLiteral("verifiedPath")).toString(), targetPath());
        QCOMPARE(fileBytes(targetPath()), installer);
        // Needed for the empty row: fileBytes() returns an empty array for a missing file too, so
        // the comparison above would pass with no file at all.
        QVERIFY(QFileInfo(targetPath()).isFile());
        // The installer is the sole entry, so no partial or temporary file stays beside it.
        QCOMPARE(folderEntries(installerFolder()), QStringList({kInstallerName}));
        // Both folders are open to their owner alone.
        QCOMPARE(modeOf(installerFolder()), 0700);
        QCOMPARE(modeOf(updatesFolder()), 0700);
        QCOMPARE(m_server->requestCount(kInstallerRoute), 1);
        // The installer is fetched without credentials.
        QVERIFY(!m_server->requests(kInstallerRoute).first().hasHeader("Authorization"));
    }

    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("text");
        // False for the faults that have to be found before any request goes out: a folder already
        // at the target, too little space, no volume and the huge size.
        QTest::addColumn<bool>("requested"); // the installer route was asked

        const QString larger =
            QStringLiteral("The downloaded update is larger than expected or could not be saved.");
        const QString verification = QStringLiteral("The downloaded update failed verification.");
        const QString failed = QStringLiteral("The update download failed.");
        const QString space = QStringLiteral("There is not enough free disk space for the update.");
        QTest::newRow("one byte more") << Fault::LongerBody << larger << true;
        QTest::newRow("four times the size, throttled") << Fault::FarLongerBody << larger << true;
        // A complete answer that is too short counts as a verification failure, not as a failed
        // transfer, whereas a body that is too long has a text of its own.
        QTest::newRow("one byte fewer") << Fault::ShorterBody << verification << true;
        QTest::newRow("same size, other bytes") << Fault::OtherBytes << verification << true;
        QTest::newRow("404") << Fault::NotFound << failed << true;
        QTest::newRow("redirect to plain http") << Fault::RedirectToPlainHttp << failed << true;
        QTest::newRow("hung, past the stall interval")
            << Fault::Hung << QStringLiteral("The download stalled.") << true;
        QTest::newRow("key not in the keyring")
            << Fault::UnknownKey << QStringLiteral("The update was signed by an unknown key.") << true;
        QTest::newRow("signed by another key")
            << Fault::OtherKey << QStringLiteral("The update signature is invalid.") << true;
        QTest::newRow("folder made at the target while held")
            << Fault::FolderWhileHeld << QStringLiteral("The verified update could not be committed to disk.")
            << true;
        QTest::newRow("folder at the target beforehand")
            << Fault::FolderBefore << QStringLiteral("The update could not be saved to disk.") << false;
        QTest::newRow("one byte short of the margin") << Fault::FreeSpaceShort << space << false;
        QTest::newRow("no volume") << Fault::NoVolume << space << false;
        // Adding any margin to 2^63 - 1 does not fit in qint64. A sum that wrapped to a negative
        // number would seem to fit on the disk, so the row demands the disk space failure.
        QTest::newRow("size 2^63 - 1") << Fault::HugeSize << space << false;
    }

    // Runs in three stages: set up one fault, let the download fail and check that nothing is left
    // behind, then remove the fault and download again with the same controller. The last stage
    // shows that a failure leaves no state that blocks a retry.
    void failures()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, text);
        QFETCH(bool, requested);

        // A required release, so the test can also see that a failed download does not lift the
        // requirement.
        Release release = goodRelease(true);
        Response served = installerResponse(m_installer);
        // Serves the good installer over plain HTTP. Following the redirect would therefore
        // succeed, and only the refusal to follow it makes the row fail as expected.
        FixtureServer plain(FixtureServer::Transport::PlainHttp);
        QVERIFY(plain.listen());
        plain.setResponse(kInstallerRoute, installerResponse(m_installer));
        switch (fault) {
        case Fault::LongerBody:
            // 3,145,746 bytes are served where 3,145,745 are declared.
            served.body.append('x');
            break;
        case Fault::FarLongerBody:
            // 12,582,980 bytes at twice the declared size per second: the whole body would take
            // about 2 s, while the declared size is passed after about half a second. That leaves
            // time to see the transfer being cut off.
            served.body = m_installer.repeated(4);
            served.bytesPerSecond = 2 * kInstallerSize;
            break;
        case Fault::ShorterBody:
            served.body.chop(1);
            break;
        case Fault::OtherBytes:
            // Flipping a bit changes the byte whatever its value, where writing a fixed value
            // might leave it as it was.
            served.body[1000] = char(served.body.at(1000) ^ 1);
            break;
        case Fault::NotFound:
            served = Response(404, "no such release");
            break;
        case Fault::RedirectToPlainHttp:
            served = Response::redirect(plain.url(kInstallerRoute).toEncoded());
            break;
        case Fault::Hung:
            served = Response::hung();
            break;
        case Fault::UnknownKey:
            // Id and signature both come from the stranger, so the signature is valid in itself
            // and the missing keyring entry is the single fault.
            release.keyId = m_stranger->keyId();
            release.signature = m_stranger->sign(sha256(m_installer));
            break;
        case Fault::OtherKey:
            // The id still names a key in the keyring, so the lookup succeeds and the signature
            // check has to fail.
            release.signature = m_stranger->sign(sha256(m_installer));
            break;
        case Fault::FolderWhileHeld:
            served.held = true;
            break;
        case Fault::FolderBefore:
            // Creates a folder at the very path where the installer file should go.
            QVERIFY(QDir().mkpath(targetPath()));
            break;
        case Fault::FreeSpaceShort:
            // One byte less than the amount with which exactMarginStartsTheDownload() succeeds.
            m_freeSpace = kInstallerSize + UpdateController::FreeSpaceMarginBytes - 1;
            break;
        case Fault::NoVolume:
            m_freeSpace.reset();
            break;
        case Fault::HugeSize:
            release.size = std::numeric_limits<qint64>::max();
            break;
        }
        serve(served);
        const std::unique_ptr<UpdateController> controller = offeredController(release);
        QCOMPARE(controller->state(), UpdateController::Required);
        const QVariantList record = requiredRecord();
        // Makes sure there is a record to lose; otherwise the later comparison could be between
        // two empty ones.
        QVERIFY(!record.first().toString().isEmpty());
        // The server has already sent the release answer, so bytes are counted from here.
        const qint64 sentBefore = m_server->bytesSent();
        QSignalSpy failed(controller.get(), &UpdateController::downloadFailed);

        controller->download();
        if (fault == Fault::FolderWhileHeld) {
            // The folder may appear only once the request has arrived. Made earlier, it would be
            // met by the check before the download and the row would turn into the FolderBefore
            // case.
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kInstallerRoute), 1, 60000);
            QVERIFY(QDir().mkdir(targetPath()));
            m_server->release(kInstallerRoute);
        }
        // The stall interval shortens only once the request is in, so a slow handshake is no stall;
        // setting it restarts the wait, which nothing but a byte of the answer would end.
        QTimer *stallTimer = controller->findChild<QTimer *>(QStringLiteral("stallTimer"));
        QVERIFY(stallTimer);
        // Kept so that the second download runs with the normal interval again.
        const int stallTimeoutMs = stallTimer->interval();
        if (fault == Fault::Hung) {
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kInstallerRoute), 1, 60000);
            stallTimer->setInterval(300);
        }
        // Passes at once for the faults that are found before a request is sent.
        QTRY_VERIFY_WITH_TIMEOUT(controller->state() != UpdateController::Downloading, 60000);

        QCOMPARE(controller->state(), UpdateController::Error);
        QCOMPARE(controller->errorMessage(), text);
        QCOMPARE(failed.size(), 1);
        // The signal carries the same text as errorMessage(), and is sent once.
        QCOMPARE(failed.first().first().toString(), text);
        QVERIFY(controller->progress() >= 0.0 && controller->progress() <= 1.0);
        QCOMPARE(m_server->requestCount(kInstallerRoute), requested ? 1 : 0);
        // Shows that the redirect target was not even connected to.
        QCOMPARE(plain.connectionCount(), 0);
        QVERIFY(controller->verifiedPath().isEmpty());
        QVERIFY(!updateSettings()->contains(QStringLiteral("verifiedPath")));
        // The failure leaves all four stored values of the required release as they were.
        QCOMPARE(requiredRecord(), record);
        QVERIFY(controller->required());
        // In these two cases the folder has to be left standing, neither replaced nor deleted. In
        // every other case the installer folder has to be empty or absent, so a partial file fails
        // the comparison.
        const bool folderInTheWay = fault == Fault::FolderWhileHeld || fault == Fault::FolderBefore;
        QCOMPARE(folderEntries(installerFolder()),
                 folderInTheWay ? QStringList({kInstallerName}) : QStringList());
        QVERIFY(folderInTheWay ? QFileInfo(targetPath()).isDir() : !QFileInfo::exists(targetPath()));
        if (fault == Fault::FarLongerBody) {
            // Cut off at the chunk that went past the size: most of the body was never sent.
            QTRY_COMPARE_WITH_TIMEOUT(m_server->requestsInFlight(), 0, 60000);
            // Fewer than 6,291,490 of the 12,582,980 bytes may have gone out. The limit is twice
            // the declared size because data already on its way when the client hangs up counts as
            // sent.
            QVERIFY2(m_server->bytesSent() - sentBefore < 2 * kInstallerSize,
                     qPrintable(QString::number(m_server->bytesSent() - sentBefore)));
        }

        // Once the fault is gone, a new download succeeds.
        stallTimer->setInterval(stallTimeoutMs);
        if (folderInTheWay)
            QVERIFY(QDir(targetPath()).removeRecursively());
        // Set while the controller exists; its hook reads the member again at the next download.
        m_freeSpace = kPlentyOfSpace;
        serve(installerResponse(m_installer));
        // Only faults in the release answer need a new check; for the others the controller still
        // holds a good offer and can download straight from Error. Comparing with a freshly made
        // signature works because Ed25519 is deterministic: the same key and message give the same
        // signature.
        if (release.keyId != m_signer->keyId() || release.size ||
            release.signature != goodRelease().signature) {
            answerWith(goodRelease(true));
            check(*controller);
            QCOMPARE(controller->state(), UpdateController::Required);
        }
        downloadToEnd(*controller);
        QCOMPARE(controller->state(), UpdateController::Ready);
        QCOMPARE(fileBytes(targetPath()), m_installer);
    }

    // What the user reads of a failure is a short sentence; the network layer's text, which names
    // the request's URL with the installation id, goes to the diagnostics log, masked there.
    void failureTextsHideTheDetail_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("reason");
        // Empty where the record has no detail to compare; the test then skips that check.
        QTest::addColumn<QString>("detailField");
        QTest::addColumn<QString>("detail"); // part of that field's logged value

        const QString check = QStringLiteral("update_check_failed");
        const QString download = QStringLiteral("update_download_failed");
        const QString field = QStringLiteral("detail");
        QTest::newRow("refused connection")
            << QStringLiteral("refused") << QStringLiteral("The update service could not be reached.")
            << check << QStringLiteral("NetworkError") << field << QStringLiteral("Connection refused");
        // The expected detail shows the address already replaced in the log while the server's
        // reason is kept.
        QTest::newRow("503") << QStringLiteral("503")
                             << QStringLiteral("The update service answered with an error (status 503).")
                             << check << QStringLiteral("NetworkError") << field
                             << QStringLiteral("[redacted-url] - server replied: Service Unavailable");
        QTest::newRow("invalid offer")
            << QStringLiteral("invalid") << QStringLiteral("The update offer was invalid.") << check
            << QStringLiteral("invalid_offer") << field << QStringLiteral("Invalid update response JSON");
        QTest::newRow("digest mismatch")
            << QStringLiteral("digest") << QStringLiteral("The downloaded update failed verification.")
            << download << QStringLiteral("digest_mismatch") << QString() << QString();
        // The logged number is the 1024 bytes that the test lets the free space hook report.
        QTest::newRow("full disk") << QStringLiteral("disk")
                                   << QStringLiteral("There is not enough free disk space for the update.")
                                   << download << QStringLiteral("disk_space")
                                   << QStringLiteral("available_bytes") << QStringLiteral("1024");
    }

    void failureTextsHideTheDetail()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        QFETCH(QString, event);
        QFETCH(QString, reason);
        QFETCH(QString, detailField);
        QFETCH(QString, detail);
        // Starts from an empty log folder, so that the count of one record below refers to this
        // row alone. It comes before initialize(), which starts the logger on that path.
        QVERIFY(QDir(QFileInfo(DiagnosticLogger::logFilePath()).absolutePath()).removeRecursively());
        DiagnosticLogger::initialize();

        std::unique_ptr<UpdateController> controller;
        if (failure == QLatin1String("refused")) {
            {
                // The server lives only in this block. Its URL is kept, but nothing listens there
                // any more once the block ends, so the connection is refused.
                FixtureServer gone;
                QVERIFY(gone.listen());
                m_releaseBaseUrl = gone.url();
            }
            controller = makeController();
            check(*controller);
        } else if (failure == QLatin1String("503") || failure == QLatin1String("invalid")) {
            // The body [] is well-formed JSON but an array instead of an object, so it fails as an
            // offer and not as a transfer.
            m_server->setResponse(kLatest,
                                  failure == QLatin1String("503") ? Response(503) : Response::json("[]"));
            controller = makeController();
            check(*controller);
        } else {
            Response served = installerResponse(m_installer);
            // The length stays the same, so only the digest can reveal the change.
            if (failure == QLatin1String("digest"))
                served.body[4096] = char(served.body.at(4096) ^ 0x01);
            else
                m_freeSpace = 1024;
            serve(served);
            controller = offeredController(goodRelease());
            downloadToEnd(*controller);
        }
        QCOMPARE(controller->state(), UpdateController::Error);
        QCOMPARE(controller->errorMessage(), text);
        // The search ignores case, and http also covers https, so any address in the message would
        // be found.
        for (const QString &hidden :
             {QStringLiteral("http"), QStringLiteral("installationId"), kInstallationId})
            QVERIFY2(!controller->errorMessage().contains(hidden, Qt::CaseInsensitive), qPrintable(hidden));

        // The logger is shut down before its file is read, so the records are complete.
        DiagnosticLogger::shutdown();
        const QList<LogLineParser::Record> records =
            LogLineParser::withEvent(LogLineParser::parseFile(DiagnosticLogger::logFilePath()), event);
        QCOMPARE(records.size(), 1);
        const LogLineParser::Record &record = records.first();
        QCOMPARE(record.value(QStringLiteral("category")), QStringLiteral("update"));
        QCOMPARE(record.value(QStringLiteral("reason")), reason);
        // A partial match, since the text around the expected part comes from the network layer.
        if (!detailField.isEmpty())
            QVERIFY2(record.value(detailField).contains(detail), qPrintable(record.value(detailField)));
        QFile log(DiagnosticLogger::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The raw file is searched as a whole, so a leak in any other record would be found too.
        const QByteArray logged = log.readAll();
        QVERIFY(!logged.contains(kInstallationId.toLatin1()));
        QVERIFY(!logged.contains("installationId="));
    }

    // A volume that takes only part of the installer: the download fails as such, and no
    // installer, whole or cut short, stands where a verified one is expected. The installer is
    // smaller than Qt's write buffer, so only a checked flush meets the full disk.
    void fullVolumeLeavesNoInstaller()
    {
        if (!quorin::test::SmallVolume::mountingAllowed())
            QSKIP("mounting a small volume needs root");
        // Mounted over the installer folder itself, with 8192 bytes for an installer of 10475. The
        // free space hook still reports 2^40 bytes, so the check before the download passes and
        // the real write has to meet the full disk. Declared before the controller, the volume
        // outlives it.
        const quorin::test::SmallVolume volume(installerFolder(), 8192);
        QVERIFY2(volume.mounted(), qPrintable(volume.error()));
        const QByteArray installer = randomBytes(10475);
        serve(installerResponse(installer));
        const std::unique_ptr<UpdateController> controller = offeredController(
            {installer, m_signer->keyId(), m_signer->sign(sha256(installer)), false, std::nullopt});
        downloadToEnd(*controller);

        QCOMPARE(controller->state(), UpdateController::Error);
        // A failed write shares its text with a body that is too large.
        QCOMPARE(controller->errorMessage(),
                 QStringLiteral("The downloaded update is larger than expected or could not be saved."));
        QCOMPARE(controller->verifiedPath(), QString());
        QVERIFY(!QFileInfo::exists(targetPath()));
        QCOMPARE(folderEntries(installerFolder()), QStringList());
        QVERIFY(updateSettings()->value(QStringLiteral("verifiedPath")).toString().isEmpty());
    }

    void exactMarginStartsTheDownload()
    {
        // The lowest amount that is enough: the limit is inclusive, and one byte less is the
        // FreeSpaceShort row of failures().
        m_freeSpace = kInstallerSize + UpdateController::FreeSpaceMarginBytes;
        const std::unique_ptr<UpdateController> controller = readyController();
        QCOMPARE(controller->state(), UpdateController::Ready);
        // Space is asked for once, and for the folder the installer goes into, which may lie on a
        // volume of its own.
        QCOMPARE(m_freeSpaceFolders, QStringList({installerFolder()}));
    }

    void slowSteadyTransferIsNotStalled()
    {
        const int stallTimeoutMs = 600;
        Response served = installerResponse(m_installer);
        // 3,145,745 * 10 / 24 gives 1,310,727 bytes per second. Multiplying first keeps the
        // integer division from losing more than a fraction of a byte.
        served.bytesPerSecond = kInstallerSize * 10 / 24; // about 2.4 s, a chunk every 20 ms
        serve(served);
        const std::unique_ptr<UpdateController> controller = offeredController(goodRelease(), stallTimeoutMs);
        QElapsedTimer elapsed;
        elapsed.start();
        downloadToEnd(*controller);
        QCOMPARE(controller->state(), UpdateController::Ready);
        // More than 1800 ms have passed with a limit of 600 ms, so the limit has to apply to the
        // gap between arrivals and not to the whole transfer.
        QVERIFY(elapsed.elapsed() > 3 * stallTimeoutMs);
    }

    void runningDownloadTakesNoSecondRequest()
    {
        Response held = installerResponse(m_installer);
        // Keeps the download in Downloading for as long as the test needs, without depending on
        // timing.
        held.held = true;
        serve(held);
        const std::unique_ptr<UpdateController> controller = offeredController(goodRelease());
        controller->download();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kInstallerRoute), 1, 60000);
        QCOMPARE(controller->state(), UpdateController::Downloading);

        // Made after Downloading was reached, so any entry in it comes from the three calls below.
        QSignalSpy stateChanges(controller.get(), &UpdateController::stateChanged);
        controller->download();
        controller->checkForUpdates();
        controller->retry();
        // A request of our own, sent after those calls, arrives after anything they sent.
        QNetworkAccessManager network;
        // Nothing is set up for this route, as only the arrival of the request matters. The reply
        // is declared after its manager and so is destroyed before it.
        std::unique_ptr<QNetworkReply> probe(
            network.get(QNetworkRequest(m_server->url(QStringLiteral("/probe")))));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(QStringLiteral("/probe")), 1, 60000);
        QCOMPARE(m_server->requestCount(kInstallerRoute), 1);
        QCOMPARE(m_server->requestCount(kLatest), 1);
        QVERIFY(stateChanges.isEmpty());

        m_server->release(kInstallerRoute);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), UpdateController::Ready, 60000);
        QCOMPARE(m_server->requestCount(kInstallerRoute), 1);
        QCOMPARE(fileBytes(targetPath()), m_installer);
    }

    // The dialog offers Update while its Retry check runs; that check's answer may replace the
    // offer, so the download waits for it.
    void downloadWaitsForARunningCheck()
    {
        serve(installerResponse(m_installer));
        const std::unique_ptr<UpdateController> controller = offeredController(goodRelease(true));
        QCOMPARE(controller->state(), UpdateController::Required);
        // The same offer again, but held back, which keeps the second check in Checking until the
        // test releases it.
        answerWith(goodRelease(true), true);
        controller->retry();
        // The count is 2 because the check in offeredController() was the first.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestCount(kLatest), 2, 60000);
        QCOMPARE(controller->state(), UpdateController::Checking);

        controller->download();
        QCOMPARE(controller->state(), UpdateController::Checking);
        m_server->release(kLatest);
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), UpdateController::Required, 60000);
        // The earlier call to download() was not stored for later: after the check ends nothing is
        // fetched until download() is called again.
        QCOMPARE(m_server->requestCount(kInstallerRoute), 0);

        downloadToEnd(*controller);
        QCOMPARE(controller->state(), UpdateController::Ready);
        QCOMPARE(m_server->requestCount(kInstallerRoute), 1);
    }

    void storeReleaseOpensItsPage()
    {
        const QUrl page(QStringLiteral("https://store.example/apps/quorin-desktop"));
        QJsonObject answer = quorin::test::ReleaseAnswers::offer();
        // Replaces the whole action, so the offer has no file name, size, digest or signature,
        // only a page to open.
        answer.insert(QStringLiteral("action"), QJsonObject{{QStringLiteral("type"), QStringLiteral("store")},
                                                            {QStringLiteral("url"), page.toString()}});
        m_server->setResponse(kLatest, Response::json(quorin::test::ReleaseAnswers::encode(answer)));
        const std::unique_ptr<UpdateController> controller = makeController();
        check(*controller);
        QCOMPARE(controller->state(), UpdateController::Available);

        QSignalSpy stateChanges(controller.get(), &UpdateController::stateChanged);
        controller->download();
        QCOMPARE(m_desktop->opened(), QList<QUrl>({page}));
        controller->download();
        // A second call opens the page again, as there is no running transfer that would make it
        // do nothing.
        QCOMPARE(m_desktop->opened(), QList<QUrl>({page, page}));
        QVERIFY(stateChanges.isEmpty());
        QCOMPARE(controller->state(), UpdateController::Available);
        // The one request is the check itself.
        QCOMPARE(m_server->totalRequestCount(), 1);
        // init() removed this folder, so its absence shows that a store release does not even
        // prepare a download.
        QVERIFY(!QFileInfo::exists(updatesFolder()));
    }

    void rememberedInstaller()
    {
        // The returned controller is destroyed at the end of this statement. What remains is the
        // file and the stored path, as after a restart of the application.
        readyController();
        QCOMPARE(fileBytes(targetPath()), m_installer);
        {
            const std::unique_ptr<UpdateController> restarted = makeController();
            // Collects the path as it reads at each candidateChanged, so the list shows when it
            // became known.
            QStringList events;
            connect(restarted.get(), &UpdateController::candidateChanged, restarted.get(),
                    [&] { events.append(restarted->verifiedPath()); });
            check(*restarted);
            QCOMPARE(restarted->state(), UpdateController::Available);
            // Known only once the worker has checked the file again.
            QTRY_COMPARE_WITH_TIMEOUT(restarted->verifiedPath(), targetPath(), 60000);
            // The offer is announced first without a path, and a second time once the file has
            // passed.
            QCOMPARE(events, QStringList({QString(), targetPath()}));
        }

        QByteArray changed = m_installer;
        // The size is unchanged, so a look at the size alone would accept this file.
        changed[12345] = char(changed.at(12345) ^ 0x40);
        QVERIFY(writeFile(targetPath(), changed));
        const std::unique_ptr<UpdateController> restarted = makeController();
        QStringList events;
        connect(restarted.get(), &UpdateController::candidateChanged, restarted.get(),
                [&] { events.append(restarted->verifiedPath()); });
        check(*restarted);
        // Nothing is signalled when the remembered file fails, so there is no change to wait for;
        // the test waits for the worker instead and then checks that nothing happened.
        settleVerifications();
        QCOMPARE(restarted->state(), UpdateController::Available);
        QVERIFY(restarted->verifiedPath().isEmpty());
        QCOMPARE(events, QStringList({QString()}));
        // A failed check hides the installer from the controller but leaves the stored path in
        // place.
        QCOMPARE(updateSettings()->value(QStringLiteral("verifiedPath")).toString(), targetPath());
        // Three controllers have run, yet the installer was fetched only by the first: neither
        // finding the file nor rejecting it starts a download.
        QCOMPARE(m_server->requestCount(kInstallerRoute), 1);
    }

    // What happens to the installer between the download and install(): the installer is verified
    // again first, and one that fails is never handed to the desktop.
    void installRefusesWhatNoLongerVerifies_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("text");
        QTest::newRow("one byte changed")
            << QStringLiteral("byte") << QStringLiteral("The update checksum does not match.");
        QTest::newRow("truncated") << QStringLiteral("truncate")
                                   << QStringLiteral("The cached update has the wrong size.");
        // A missing file shares its text with a truncated one.
        QTest::newRow("removed") << QStringLiteral("remove")
                                 << QStringLiteral("The cached update has the wrong size.");
        // Here install() is called in Available, with no file on disk and no verified path.
        QTest::newRow("no verified path") << QStringLiteral("never downloaded")
                                          << QStringLiteral("The downloaded update could not be verified.");
    }

    void installRefusesWhatNoLongerVerifies()
    {
        QFETCH(QString, change);
        QFETCH(QString, text);
        std::unique_ptr<UpdateController> controller;
        if (change == QLatin1String("never downloaded")) {
            controller = offeredController(goodRelease());
            // Lets any check of a remembered installer finish, so that it cannot fall into the
            // install() step.
            settleVerifications();
            QCOMPARE(controller->state(), UpdateController::Available);
        } else {
            controller = readyController();
            QCOMPARE(controller->state(), UpdateController::Ready);
        }
        QByteArray onDisk = m_installer;
        if (change == QLatin1String("byte"))
            onDisk[0] = char(onDisk.at(0) ^ 1);
        else if (change == QLatin1String("truncate"))
            onDisk.chop(1);
        // For removal and for the row without a download, onDisk still equals m_installer, so the
        // second branch writes nothing and creates no file by accident.
        if (change == QLatin1String("remove"))
            QVERIFY(QFile::remove(targetPath()));
        else if (onDisk != m_installer)
            QVERIFY(writeFile(targetPath(), onDisk));

        QSignalSpy failed(controller.get(), &UpdateController::downloadFailed);
        controller->install();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), UpdateController::Error, 60000);
        QCOMPARE(controller->errorMessage(), text);
        // One failure gives one signal, although install() verifies on another thread.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), text);
        // Nothing went to the desktop, then or after the verdict.
        settleVerifications();
        QVERIFY(m_commands.isEmpty());
        QVERIFY(m_desktop->opened().isEmpty());
        QCOMPARE(m_quits, 0);
    }

    // The installer is hashed on a worker while the window's thread goes on, and the desktop gets
    // the file only after the worker's verdict: a file changed before the worker reads it is refused.
    void installVerifiesOnAWorker()
    {
        const std::unique_ptr<UpdateController> controller = readyController();
        // Starts with no permits, so the first acquire() blocks until the test calls release().
        QSemaphore hold;
        QSemaphore entered;
        // A plain pointer is enough: it is written before entered.release() and read after
        // tryAcquire() has succeeded, which orders the two threads.
        QThread *verifyingThread = nullptr;
        QAtomicInt verifications;
        // Set after the download is complete, so that only verifications started by install() are
        // counted.
        m_verificationStarted = [&] {
            // Later runs are counted but not held, so an unwanted second verification shows in the
            // count instead of blocking for ever.
            if (verifications.fetchAndAddOrdered(1) > 0)
                return;
            verifyingThread = QThread::currentThread();
            entered.release();
            // Held only off the GUI thread: held on it, nothing could release it.
            if (verifyingThread != QCoreApplication::instance()->thread())
                hold.acquire();
        };
        QSignalSpy stateChanges(controller.get(), &UpdateController::stateChanged);
        controller->install();
        // This wait does not run the event loop, so the worker has to be started by install()
        // itself. The time limit turns a verification that never starts into a failure instead of
        // a hang.
        QVERIFY(entered.tryAcquire(1, 10000));
        QVERIFY(verifyingThread);
        QVERIFY(verifyingThread != QCoreApplication::instance()->thread());
        // The GUI thread turns while the worker is held: a timer of its own fires.
        bool turned = false;
        QTimer::singleShot(0, controller.get(), [&] { turned = true; });
        QTRY_VERIFY_WITH_TIMEOUT(turned, 60000);
        controller->install(); // a second press while the first runs starts nothing
        // While the verdict is pending, install() shows no change of state.
        QVERIFY(stateChanges.isEmpty());
        QVERIFY(m_commands.isEmpty());

        QByteArray tampered = m_installer;
        tampered[77] = char(tampered.at(77) ^ 0x10);
        // Written while the worker waits in the hook, before it reads the file. Verifying earlier,
        // and trusting that result, would let this change through.
        QVERIFY(writeFile(targetPath(), tampered));
        hold.release();
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), UpdateController::Error, 60000);
        QCOMPARE(controller->errorMessage(), QStringLiteral("The update checksum does not match."));
        settleVerifications();
        // The second press added no run of its own.
        QCOMPARE(verifications.loadAcquire(), 1);
        QVERIFY(m_commands.isEmpty());
        QVERIFY(m_desktop->opened().isEmpty());
        QCOMPARE(m_quits, 0);

        // The same file, restored, goes to the desktop once the worker has passed it.
        QVERIFY(writeFile(targetPath(), m_installer));
        // The single permit released above has been used up, so this hook blocks again. Replacing
        // it is possible here because settleVerifications() has made sure that no worker is still
        // running the old one.
        m_verificationStarted = [&] { hold.acquire(); };
        controller->install();
        // Delivers whatever is already waiting for the GUI thread. If a command were sent without
        // the verdict, it would be seen in the next check.
        QCoreApplication::sendPostedEvents();
        QVERIFY(m_commands.isEmpty());
        hold.release();
        QTRY_COMPARE_WITH_TIMEOUT(m_commands.size(), 1, 60000);
        // The file type lookup is the first command; the hook answers it with an empty result.
        QCOMPARE(m_commands.first().program, QStringLiteral("xdg-mime"));
    }

    void exitQuitsThroughTheSeam()
    {
        const std::unique_ptr<UpdateController> controller = makeController();
        // Leads to the quit hook, so the test process keeps running and the call can be counted.
        controller->exitApplication();
        QCOMPARE(m_quits, 1);
    }

    void publicKeyLookup_data()
    {
        QTest::addColumn<QByteArray>("keyring"); // empty: no file
        QTest::addColumn<QString>("keyId");
        QTest::addColumn<QByteArray>("key");

        const Ed25519Signer first = Ed25519Signer::generate();
        const Ed25519Signer second = Ed25519Signer::generate();
        QTest::newRow("second entry")
            << Ed25519Signer::keyring({first, second}) << second.keyId() << second.publicKey();
        QJsonObject sameId = second.keyringEntry();
        // The second key is filed under the first key's id. The row expects the first key, so the
        // earlier entry wins.
        sameId.insert(QStringLiteral("signingKeyID"), first.keyId());
        QTest::newRow("two entries with one id")
            << QJsonDocument(QJsonObject{{QStringLiteral("keys"), QJsonArray{first.keyringEntry(), sameId}}})
                   .toJson()
            << first.keyId() << first.publicKey();
        QTest::newRow("unknown id") << Ed25519Signer::keyring({first}) << second.keyId() << QByteArray();
        QJsonObject badBase64 = first.keyringEntry();
        // The characters * and ! are outside the Base64 alphabet. QByteArray::fromBase64() skips
        // such characters by default and would return some bytes, while this row expects no key at
        // all.
        badBase64.insert(QStringLiteral("publicKey"), QStringLiteral("not*Base64!"));
        QTest::newRow("bad Base64")
            << QJsonDocument(QJsonObject{{QStringLiteral("keys"), QJsonArray{badBase64}}}).toJson()
            << first.keyId() << QByteArray();
        // The entry itself is good but stands under another name than keys, so it must not be
        // found.
        QTest::newRow("no keys") << QJsonDocument(QJsonObject{{QStringLiteral("entries"),
                                                               QJsonArray{first.keyringEntry()}}})
                                        .toJson()
                                 << first.keyId() << QByteArray();
        QTest::newRow("unreadable file") << QByteArray() << first.keyId() << QByteArray();
    }

    void publicKeyLookup()
    {
        QFETCH(QByteArray, keyring);
        QFETCH(QString, keyId);
        QFETCH(QByteArray, key);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("keyring.json"));
        // For the empty row the file is not created, so the path points to nothing.
        if (!keyring.isEmpty())
            QVERIFY(writeFile(path, keyring));
        // The path is passed even when no file is there. Being non-empty, it keeps
        // makeController() from falling back to the shared keyring. No check is run: the lookup
        // needs no offer.
        const std::unique_ptr<UpdateController> controller = makeController(20000, path);
        QCOMPARE(controller->publicKey(keyId), key);
    }
};

// Supplies main() with an application object and runs the private slots. The class is declared in
// a source file and not in a header, so its generated meta-object code has to be included below,
// after the class.
QTEST_MAIN(tst_UpdateDownload)
#include "tst_UpdateDownload.moc"
