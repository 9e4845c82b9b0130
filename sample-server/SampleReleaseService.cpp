/*
 * Answers a client's update checks with the one release that release.json describes. prepare() has
 * to succeed before addTo() is called: it works out the digest, size, key id and signature that
 * offer() puts into the answer, and addTo() derives the transfer speed from the size. A check then
 * passes through latest(), which turns away wrong methods and unknown targets, compares the
 * client's version with the release and only then builds an offer. The handlers change none of
 * this, so the installer on disk has to stay as it was when it was hashed.
 */
#include "sample-server/SampleReleaseService.h"

#include "testsupport/Ed25519Signer.h"
#include "update/UpdatePolicy.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

// latest() passes each of its answers through here, so a new branch there has to do the same to
// keep the Date header.
SampleReleaseService::Response dated(SampleReleaseService::Response response)
{
    return response.datedAt(QDateTime::currentDateTimeUtc());
}

} // namespace

std::optional<SampleReleaseService::Mode> SampleReleaseService::modeFromName(const QString &name)
{
    if (name == QLatin1String("optional"))
        return Mode::Optional;
    if (name == QLatin1String("required"))
        return Mode::Required;
    if (name == QLatin1String("none"))
        return Mode::None;
    if (name == QLatin1String("corrupt"))
        return Mode::Corrupt;
    if (name == QLatin1String("unavailable"))
        return Mode::Unavailable;
    // Names are compared with their exact letter case, so "Optional" ends here as well; the caller
    // decides what an unknown name means.
    return std::nullopt;
}

SampleReleaseService::SampleReleaseService(Options options)
    : m_options(std::move(options))
{
}

bool SampleReleaseService::prepare()
{
    QFile data(QDir(m_options.dataFolder).filePath(QStringLiteral("release.json")));
    // A file that cannot be opened or holds no JSON object leaves an empty release, which shows
    // below as an empty file name.
    m_release =
        data.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(data.readAll()).object() : QJsonObject();
    const QString filename = m_release.value(QStringLiteral("filename")).toString();
    QFile installer(QDir(m_options.releaseFolder).filePath(filename));
    // With an empty name filePath() gives the folder itself, so the name is tested before anything
    // is opened.
    if (filename.isEmpty() || !installer.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no release installer %1 in %2").arg(filename, m_options.releaseFolder);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&installer);
    m_installerDigest = hash.result();
    m_installerSize = installer.size();
    // Flips the lowest bit of the first byte, so 0xA4 becomes 0xA5. This has to come before the
    // signing below, so that the signature covers the altered digest.
    if (m_options.mode == Mode::Corrupt)
        m_installerDigest[0] = char(m_installerDigest.at(0) ^ 0x01);

    std::optional<quorin::test::Ed25519Signer> signer =
        quorin::test::Ed25519Signer::fromPemFile(m_options.signingKeyFile);
    // A key that cannot be loaded does not stop the service. The key id and the signature below
    // then both come from the generated key, so they still belong together.
    if (!signer) {
        m_warning = QStringLiteral("no Ed25519 key in %1; a throwaway key signs the release, which the "
                                   "client's keyring will not accept")
                        .arg(m_options.signingKeyFile);
        signer = quorin::test::Ed25519Signer::generate();
    }
    m_signingKeyId = signer->keyId();
    // What is signed is the raw digest of 32 bytes, not the installer itself nor the hex text that
    // offer() sends.
    m_installerSignature = signer->sign(m_installerDigest);
    return true;
}

void SampleReleaseService::addTo(quorin::test::FixtureServer &server)
{
    m_server = &server;
    // Slowed to about four seconds, so that a demo shows the download's progress.
    Response throttled;
    // The division is in whole numbers: 50,000,000 bytes give 12,500,000 bytes a second. An
    // installer of fewer than four bytes would give 0, which qMax() raises to 1.
    throttled.bytesPerSecond = qMax<qint64>(1, m_installerSize / InstallerTransferSeconds);
    server.serveDirectory(QStringLiteral("/releases/"), m_options.releaseFolder, throttled);
    server.setHandler(QStringLiteral("/v2/releases/latest"),
                      [this](const Request &request) { return latest(request); });
}

// Starts from a copy of release.json, so fields that are not named here reach the client
// unchanged, while the file name moves from the top level into the download action.
QJsonObject SampleReleaseService::offer() const
{
    const QString filename = m_release.value(QStringLiteral("filename")).toString();
    QJsonObject offer = m_release;
    offer.remove(QStringLiteral("filename"));
    offer.insert(QStringLiteral("updateAvailable"), true);
    offer.insert(QStringLiteral("updateRequired"), m_options.mode == Mode::Required);
    offer.insert(
        QStringLiteral("action"),
        QJsonObject{
            {QStringLiteral("type"), QStringLiteral("download")},
            {QStringLiteral("url"), m_server->url(QStringLiteral("/releases/") + filename).toString()},
            {QStringLiteral("filename"), filename},
            {QStringLiteral("size"), m_installerSize},
            {QStringLiteral("sha256"), QString::fromLatin1(m_installerDigest.toHex())},
            {QStringLiteral("signatureType"), QStringLiteral("ed25519-sha256")},
            {QStringLiteral("signingKeyID"), m_signingKeyId},
            {QStringLiteral("detachedSignature"), QString::fromLatin1(m_installerSignature.toBase64())}});
    return offer;
}

SampleReleaseService::Response SampleReleaseService::latest(const Request &request) const
{
    if (request.method != "GET")
        return dated(Response(405));
    if (m_options.mode == Mode::Unavailable)
        return dated(
            Response::json(R"({"error":"unavailable","message":"The release service is down"})", 503));
    const QUrlQuery query = request.queryItems();
    // All three have to match; a parameter that is left out reads as an empty string and is
    // refused like a wrong one.
    const bool knownTarget =
        query.queryItemValue(QStringLiteral("product")) == QLatin1String("quorin-desktop") &&
        query.queryItemValue(QStringLiteral("platform")) == QLatin1String("linux") &&
        query.queryItemValue(QStringLiteral("packageType")) == QLatin1String("deb");
    if (!knownTarget)
        return dated(Response::json(
            R"({"error":"unsupported-target","message":"This service has releases of quorin-desktop for linux as deb only"})",
            400));

    UpdateCandidate offered;
    offered.version = m_release.value(QStringLiteral("version")).toString();
    offered.buildNumber = m_release.value(QStringLiteral("buildNumber")).toInteger();
    bool buildRead = false;
    const qint64 currentBuild =
        query.queryItemValue(QStringLiteral("currentBuildNumber")).toLongLong(&buildRead);
    // A build number that is missing or no number counts as build 0, and the version is still
    // compared.
    const bool clientIsOlder = UpdatePolicy::isNewer(
        offered, query.queryItemValue(QStringLiteral("currentVersion")), buildRead ? currentBuild : 0);
    // The target was checked before this, so an unsupported client gets its 400 even when the mode
    // offers nothing.
    if (m_options.mode == Mode::None || !clientIsOlder)
        return dated(Response::json(R"({"updateAvailable": false})"));
    return dated(Response::json(QJsonDocument(offer()).toJson(QJsonDocument::Compact)));
}
