/*
 * Routes desktop links of the captured schemes into a list: the constructor installs openUrl() as
 * their handler, and cleanupTestCase() or the destructor removes it again. The clipboard, folder,
 * archive and hash helpers keep nothing in the object, so the list of links is the only state here
 * that carries over from one call to the next.
 */
#include "testsupport/SupportActionsTestSetup.h"

#include "testsupport/DownloadsFolder.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>

namespace quorin::test {

namespace {

const QStringList kCapturedSchemes = {QStringLiteral("file"), QStringLiteral("https")};

} // namespace

SupportActionsTestSetup::SupportActionsTestSetup()
{
    AppFailure::registerMetaType();
    for (const QString &scheme : kCapturedSchemes)
        QDesktopServices::setUrlHandler(scheme, this, "openUrl");
}

SupportActionsTestSetup::~SupportActionsTestSetup()
{
    // cleanupTestCase() may have run already; unsetting a scheme without a handler changes
    // nothing, so the second pass is harmless.
    cleanupTestCase();
}

void SupportActionsTestSetup::cleanupTestCase()
{
    for (const QString &scheme : kCapturedSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void SupportActionsTestSetup::openUrl(const QUrl &url)
{
    // Appended before the signal, so a slot of urlOpened() already finds the link in openedUrls().
    m_openedUrls.append(url.toString());
    Q_EMIT urlOpened(url.toString());
}

QString SupportActionsTestSetup::clipboardText() const
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text(QClipboard::Clipboard) : QString();
}

void SupportActionsTestSetup::setClipboardText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

QString SupportActionsTestSetup::downloadsFolder() const
{
    return DownloadsFolder::path();
}

bool SupportActionsTestSetup::blockDownloadsFolder() const
{
    return DownloadsFolder::block();
}

bool SupportActionsTestSetup::unblockDownloadsFolder() const
{
    return DownloadsFolder::unblock();
}

QStringList SupportActionsTestSetup::filesIn(const QString &folder) const
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QString SupportActionsTestSetup::zipEntryText(const QString &archive, const QString &entry) const
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry});
    // A false wait covers both an unzip that never started and one still running after 60 s. An
    // empty entry also gives an empty string, so the result alone does not tell it from a failure.
    if (!unzip.waitForFinished(60000) || unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        return {};
    return QString::fromUtf8(unzip.readAllStandardOutput());
}

QString SupportActionsTestSetup::sha256Prefix(const QString &text) const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

} // namespace quorin::test
