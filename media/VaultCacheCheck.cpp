#include "media/VaultCacheCheck.h"

#include "app/AtomicFileWriter.h"
#include "app/DiagnosticLogger.h"
#include "media/ResourceCache.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString Category = QStringLiteral("cache");

void logWarning(const QString &event, const QVariantMap &fields = {})
{
    DiagnosticLogger::log(Category, QStringLiteral("warning"), event, fields);
}

} // namespace

QString VaultCacheCheck::checkPath(const ResourceCache &cache)
{
    return cache.root() + QStringLiteral(".keycheck");
}

QByteArray VaultCacheCheck::checkBlock()
{
    static const QByteArray block = QByteArrayLiteral("Quorin offline vault cache check");
    static_assert(sizeof("Quorin offline vault cache check") - 1 == CheckBytes);
    return block;
}

VaultCacheCheck::Outcome VaultCacheCheck::reconcile(ResourceCache &cache, const QByteArray &checkValue,
                                                    bool keyIsNew)
{
    const QString path = checkPath(cache);
    // Without a value from the cipher nothing can be compared, nor recorded.
    if (checkValue.size() != CheckBytes) {
        logWarning(QStringLiteral("key_check_unavailable"));
        return Outcome::Unverified;
    }
    if (keyIsNew)
        return empty(cache, checkValue, QStringLiteral("new_key"));
    QByteArray stored;
    switch (readCheck(path, stored)) {
    case Stored::Absent:
        if (!writeCheck(path, checkValue))
            logWarning(QStringLiteral("key_check_write_failed"));
        return Outcome::Recorded;
    case Stored::Unreadable:
        // The key is the one the keychain held, so the files most likely match it; emptying on a
        // failed read would throw offline lectures away for nothing, and writing would hide a
        // mismatch from the next start.
        logWarning(QStringLiteral("key_check_unreadable"));
        return Outcome::Unverified;
    case Stored::Readable:
        break;
    }
    if (stored == checkValue)
        return Outcome::Kept;
    if (!isOtherKeysCheck(stored, checkValue)) {
        // A check this client never writes (cut short, grown, zeroed, or this key's own with a
        // few bytes flipped) tells nothing of the key: the files stay, and so does the check.
        logWarning(QStringLiteral("key_check_unreadable"),
                   {{QStringLiteral("reason"), QStringLiteral("malformed")}});
        return Outcome::Unverified;
    }
    return empty(cache, checkValue, QStringLiteral("key_mismatch"));
}

bool VaultCacheCheck::isOtherKeysCheck(const QByteArray &stored, const QByteArray &checkValue)
{
    if (stored.size() != CheckBytes || checkValue.size() != CheckBytes)
        return false;
    // The check is the fixed block under the key's own keystream: flipping a stored byte flips
    // exactly that byte, while another key's keystream differs from this one's almost everywhere
    // (all but one byte in 256 on average). A value within a few bytes of this key's check is this
    // key's check, damaged.
    qsizetype differing = 0;
    for (qsizetype index = 0; index < CheckBytes; ++index)
        differing += stored.at(index) != checkValue.at(index) ? 1 : 0;
    if (differing <= MaximumDamagedBytes)
        return false;
    // One byte repeated (a zeroed block) is what a damaged disk leaves, not what a keystream gives.
    return stored.count(stored.at(0)) != stored.size();
}

VaultCacheCheck::Outcome VaultCacheCheck::empty(ResourceCache &cache, const QByteArray &checkValue,
                                                const QString &reason)
{
    const ResourceCache::Removal removal = cache.removeAll();
    logWarning(QStringLiteral("cache_emptied"), {{QStringLiteral("reason"), reason},
                                                 {QStringLiteral("deleted"), removal.removed},
                                                 {QStringLiteral("failed"), removal.failed}});
    // A file left behind may be one the old key wrote: the check keeps disagreeing until a start
    // removes them all.
    if (removal.failed > 0)
        return Outcome::Unverified;
    if (!writeCheck(checkPath(cache), checkValue)) {
        logWarning(QStringLiteral("key_check_write_failed"));
        // The old key's check would empty at the next start what this key writes meanwhile;
        // without one, the next start records the key it finds.
        QFile::remove(checkPath(cache));
    }
    return Outcome::Emptied;
}

VaultCacheCheck::Stored VaultCacheCheck::readCheck(const QString &path, QByteArray &value)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return Stored::Absent;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return Stored::Unreadable;
    // Anything longer than a check is no check; reading stops there.
    value = file.read(CheckBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Stored::Unreadable;
    return Stored::Readable;
}

bool VaultCacheCheck::writeCheck(const QString &path, const QByteArray &value)
{
    return quorin::AtomicFileWriter::write(path, value);
}
