/*
 * Runs the sample server in one release mode per test and checks its answers from two sides. Some
 * tests send the release query themselves and pass the body to UpdatePolicy, which isolates the
 * protocol: offer fields, digest, signature, refusals. The others point an UpdateController at the
 * server and follow its states through check, download and verification. Identity, TLS and
 * keychain are set up once for the whole run, while the server is started inside each test and
 * dropped after it.
 */
#include "app/PreferencesStore.h"
#include "sample-server/SampleServer.h"
#include "testsupport/Ed25519Signer.h"
#include "testsupport/FixturePaths.h"
#include "testsupport/FixtureServer.h"
#include "testsupport/InMemoryKeychain.h"
#include "update/UpdateController.h"
#include "update/UpdatePolicy.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>
#include <QUrlQuery>
#include <memory>

// Lets the mode travel through QVariant, as the data tables need for addColumn and QFETCH. It
// specialises a global template, so it has to stay outside the anonymous namespace.
Q_DECLARE_METATYPE(SampleServer::ReleaseMode)

namespace {

const QString kInstallerName = QStringLiteral("quorin-desktop_1.0.9-23_amd64.deb");

struct Reply
{
    // Stays -1 when no answer came in time. A request that ended without an HTTP response gives 0,
    // because the missing attribute converts to that.
    int status = -1;
    QByteArray body;
    QByteArray date;
};

// Fetches the URL and blocks, with the event loop running, until it finishes. Network errors are
// not singled out: a 400 comes back as an ordinary Reply with its status, which the refusal test
// relies on. The reply is declared after its manager so that it is destroyed first.
Reply get(const QUrl &url)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A bound that only ends a failing run: the installer takes a busy machine a while.
    if (!finished.wait(120000))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Date")};
}

// Gives the installer as it lies in the release folder, the reference for what the server offers
// and sends. An unreadable file gives an empty array, so callers must not take empty bytes for a
// match.
QByteArray installerBytes()
{
    QFile file(QDir(quorin::test::FixturePaths::releaseFolder()).filePath(kInstallerName));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads the keyring from the Qt resources built into the test program, not from disk; empty when
// the resource is absent.
QByteArray embeddedKeyring()
{
    QFile file(QStringLiteral(":/qt/qml/Quorin/config/update-keyring.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The sample platform's release service, as the client's release check meets it.
class tst_ReleaseRoute : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SampleServer> m_server;
    quorin::test::InMemoryKeychain m_keychain;

    void startServer(SampleServer::ReleaseMode mode)
    {
        SampleServer::Options options;
        // Port 0 leaves the choice of a free port to the system, so tests take the address from
        // baseUrl() after the start.
        options.port = 0;
        options.dataFolder = QStringLiteral(QUORIN_SAMPLE_DATA_DIR);
        options.mediaFolder = quorin::test::FixturePaths::mediaFolder();
        options.releaseMode = mode;
        m_server = std::make_unique<SampleServer>(options);
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }

    // Builds the release query. The defaults describe the target the server accepts, so a test
    // overrides just the field it is about.
    [[nodiscard]] QUrl latestUrl(const QString &version, const QString &build,
                                 const QString &platform = QStringLiteral("linux"),
                                 const QString &product = QStringLiteral("quorin-desktop"),
                                 const QString &packageType = QStringLiteral("deb")) const
    {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("product"), product);
        query.addQueryItem(QStringLiteral("channel"), QStringLiteral("stable"));
        query.addQueryItem(QStringLiteral("platform"), platform);
        query.addQueryItem(QStringLiteral("architecture"), QStringLiteral("x86_64"));
        query.addQueryItem(QStringLiteral("distribution"), QStringLiteral("direct"));
        query.addQueryItem(QStringLiteral("packageType"), packageType);
        query.addQueryItem(QStringLiteral("currentVersion"), version);
        query.addQueryItem(QStringLiteral("currentBuildNumber"), build);
        query.addQueryItem(QStringLiteral("installationId"),
                           QStringLiteral("6f1c2a8e-0d7b-4c55-9a43-2b1e9d3f7a10"));
        // The leading slash makes the path replace the one in baseUrl() instead of being appended
        // to it.
        QUrl url = m_server->baseUrl().resolved(QUrl(QStringLiteral("/v2/releases/latest")));
        url.setQuery(query);
        return url;
    }

    // Requires a Date header in the HTTP form; a missing one parses as invalid and fails. The C
    // locale keeps day and month names English whatever the machine's language. 'GMT' is matched
    // as plain text, so this checks the form and not how close the time is.
    static void verifyDated(const Reply &reply)
    {
        const QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(reply.date),
                                                       QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
        QVERIFY2(date.isValid(), reply.date.constData());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt derives settings and data locations from these names, so they are set before the
        // preferences are opened. Version 1.0.8 is older than the 1.0.9 on offer.
        QCoreApplication::setOrganizationName(QStringLiteral("quorin"));
        QCoreApplication::setApplicationName(QStringLiteral("desktop"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.8"));
        QSslConfiguration::setDefaultConfiguration(quorin::test::FixtureServer::clientConfiguration());
        // The release check sends the installation identity; it must not reach for a real keychain.
        m_keychain.installAsNative();
        // The same id that latestUrl() puts in its query.
        quorin::PreferencesStore::open()->setValue(QStringLiteral("installationUuid"),
                                                   QStringLiteral("6f1c2a8e-0d7b-4c55-9a43-2b1e9d3f7a10"));
    }

    // Qt Test calls this after each test function and each data row, failed ones included, so no
    // server outlives its row.
    void cleanup() { m_server.reset(); }

    // Ties the offer to the real file step by step: the fields parse, size and digest match the
    // installer on disk, the offered URL serves the same bytes, and the signature verifies over
    // that digest.
    void optionalOfferVerifiesAgainstTheEmbeddedKey()
    {
        startServer(SampleServer::ReleaseMode::Optional);
        const Reply reply = get(latestUrl(QStringLiteral("1.0.8"), QStringLiteral("22")));
        QCOMPARE(reply.status, 200);
        verifyDated(reply);

        UpdateCandidate offer;
        QString error;
        QVERIFY2(UpdatePolicy::parseResponse(reply.body, true, offer, &error), qPrintable(error));
        QCOMPARE(offer.version, QStringLiteral("1.0.9"));
        QCOMPARE(offer.buildNumber, 23);
        QVERIFY(!offer.updateRequired);
        QVERIFY(!offer.releaseNotes.isEmpty());
        QCOMPARE(offer.actionType, QStringLiteral("download"));
        QCOMPARE(offer.filename, kInstallerName);
        QCOMPARE(offer.url.path(), QStringLiteral("/releases/") + kInstallerName);

        const QByteArray installer = installerBytes();
        // An unreadable installer would be 0 bytes and stops here, before the comparisons below
        // could be made against nothing.
        QVERIFY(installer.size() > 100 * 1024);
        QCOMPARE(offer.size, installer.size());
        QCOMPARE(offer.sha256, QCryptographicHash::hash(installer, QCryptographicHash::Sha256));
        QCOMPARE(get(offer.url).body, installer);

        // The checks above need no key and have already run; only the signature depends on which
        // keyring was built in.
        if (!QUORIN_UPDATE_DEMO_KEYRING)
            QSKIP("A release keyring is embedded; the sample platform signs with the demo key");
        QVERIFY2(m_server->warningString().isEmpty(), qPrintable(m_server->warningString()));
        const QByteArray key =
            quorin::test::Ed25519Signer::keyringPublicKey(embeddedKeyring(), offer.signingKeyID);
        // An Ed25519 public key is 32 bytes long.
        QCOMPARE(key.size(), 32);
        // The signature covers the digest, not the file. It vouches for the installer because the
        // digest was compared with the file's own above.
        QVERIFY(UpdatePolicy::verifyEd25519Digest(key, offer.sha256, offer.signature));
    }

    // The client as the demo runs it, with the keyring it embeds: the offered installer downloads
    // slowly enough for its progress to show, and verifies.
    void clientDownloadsTheInstaller()
    {
        if (!QUORIN_UPDATE_DEMO_KEYRING)
            QSKIP("A release keyring is embedded; the sample platform signs with the demo key");
        startServer(SampleServer::ReleaseMode::Optional);
        UpdateController::Configuration configuration;
        configuration.releaseBaseUrl = m_server->baseUrl();
        UpdateController controller(std::move(configuration));
        controller.checkForUpdates();
        QTRY_COMPARE_WITH_TIMEOUT(controller.state(), UpdateController::Available, 20000);

        QElapsedTimer elapsed;
        elapsed.start();
        controller.download();
        // The state has to change inside download() itself: the next wait is for leaving
        // Downloading, and would pass at once if the download had not begun.
        QCOMPARE(controller.state(), UpdateController::Downloading);
        // Waiting for any other state, not for Ready, lets a failed download end the wait early,
        // and the next line then reports the state reached.
        QTRY_VERIFY_WITH_TIMEOUT(controller.state() != UpdateController::Downloading, 30000);
        QCOMPARE(controller.state(), UpdateController::Ready);
        // Together with the timeout above this puts the download between 3 and 30 s.
        QVERIFY2(elapsed.elapsed() >= 3000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(QFileInfo(controller.verifiedPath()).fileName(), kInstallerName);
        QFile downloaded(controller.verifiedPath());
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), installerBytes());
    }

    // The two modes that show the client's failures, as the client meets them.
    void clientMeetsTheFailureModes_data()
    {
        QTest::addColumn<SampleServer::ReleaseMode>("mode");
        QTest::addColumn<QString>("text");
        QTest::newRow("unavailable") << SampleServer::ReleaseMode::Unavailable
                                     << QStringLiteral(
                                            "The update service answered with an error (status 503).");
        QTest::newRow("corrupt") << SampleServer::ReleaseMode::Corrupt
                                 << QStringLiteral("The downloaded update failed verification.");
    }

    // Both rows end in Error with their exact text, but at different points: "unavailable" fails
    // during the check, "corrupt" only after the download.
    void clientMeetsTheFailureModes()
    {
        QFETCH(SampleServer::ReleaseMode, mode);
        QFETCH(QString, text);
        startServer(mode);
        UpdateController::Configuration configuration;
        configuration.releaseBaseUrl = m_server->baseUrl();
        UpdateController controller(std::move(configuration));
        controller.checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(controller.state() != UpdateController::Checking, 20000);
        // A corrupt release must still be offered normally; the damage may come to light only when
        // the downloaded file is verified.
        if (mode == SampleServer::ReleaseMode::Corrupt) {
            QCOMPARE(controller.state(), UpdateController::Available);
            QVERIFY(!controller.required());
            controller.download();
            QTRY_VERIFY_WITH_TIMEOUT(controller.state() != UpdateController::Downloading, 30000);
        }
        QCOMPARE(controller.state(), UpdateController::Error);
        QCOMPARE(controller.errorMessage(), text);
    }

    // Sends the same query as the optional test, so the server's mode alone accounts for the offer
    // being required.
    void requiredModeRequires()
    {
        startServer(SampleServer::ReleaseMode::Required);
        const Reply reply = get(latestUrl(QStringLiteral("1.0.8"), QStringLiteral("22")));
        UpdateCandidate offer;
        QVERIFY(UpdatePolicy::parseResponse(reply.body, true, offer));
        QVERIFY(offer.updateAvailable);
        QVERIFY(offer.updateRequired);
    }

    // Probes the edge at 1.0.9 build 23. Equal is not newer, and build 24 is past it. 1.0.10 build
    // 1 is later because 10 > 9 as numbers, though it sorts earlier as text, and the version
    // outweighs the lower build. The last row uses an older client, so there only the mode
    // withholds the offer.
    void nothingOffered_data()
    {
        QTest::addColumn<SampleServer::ReleaseMode>("mode");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::newRow("the offered release")
            << SampleServer::ReleaseMode::Optional << QStringLiteral("1.0.9") << QStringLiteral("23");
        QTest::newRow("a later build")
            << SampleServer::ReleaseMode::Required << QStringLiteral("1.0.9") << QStringLiteral("24");
        QTest::newRow("a later version")
            << SampleServer::ReleaseMode::Required << QStringLiteral("1.0.10") << QStringLiteral("1");
        QTest::newRow("mode none") << SampleServer::ReleaseMode::None << QStringLiteral("1.0.8")
                                   << QStringLiteral("22");
    }

    void nothingOffered()
    {
        QFETCH(SampleServer::ReleaseMode, mode);
        QFETCH(QString, version);
        QFETCH(QString, build);
        startServer(mode);
        const Reply reply = get(latestUrl(version, build));
        QCOMPARE(reply.status, 200);
        verifyDated(reply);
        UpdateCandidate offer;
        // A leftover value shows that parsing clears the candidate instead of merely leaving it
        // alone.
        offer.version = QStringLiteral("stale");
        QVERIFY(UpdatePolicy::parseResponse(reply.body, true, offer));
        // The whole candidate is compared, so apart from stable each compared field must be back
        // at its default.
        UpdateCandidate nothing;
        nothing.stable = true;
        QCOMPARE(offer, nothing);
    }

    // Each row departs from the accepted target in one field, so the refusal can be put down to
    // that field.
    void otherTargetsRefused_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("packageType");
        QTest::newRow("macos") << QStringLiteral("macos") << QStringLiteral("quorin-desktop")
                               << QStringLiteral("deb");
        QTest::newRow("other product")
            << QStringLiteral("linux") << QStringLiteral("quorin-mobile") << QStringLiteral("deb");
        QTest::newRow("dmg") << QStringLiteral("linux") << QStringLiteral("quorin-desktop")
                             << QStringLiteral("dmg");
    }

    void otherTargetsRefused()
    {
        QFETCH(QString, platform);
        QFETCH(QString, product);
        QFETCH(QString, packageType);
        // With this mode and version the right target would get an offer, so the 400 comes from
        // the target and not from having nothing newer.
        startServer(SampleServer::ReleaseMode::Optional);
        const Reply reply =
            get(latestUrl(QStringLiteral("1.0.8"), QStringLiteral("22"), platform, product, packageType));
        QCOMPARE(reply.status, 400);
        verifyDated(reply);
    }
};

// The test class is declared in a .cpp file, so its moc output is included below, after the class
// definition it needs.
QTEST_MAIN(tst_ReleaseRoute)
#include "tst_ReleaseRoute.moc"
