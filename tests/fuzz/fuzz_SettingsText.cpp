// Feeds damaged copies of the settings text the client writes, and of an earlier release's with its
// tokens beside the list, to the store's reader, and aborts when a promise of the reading breaks:
// those tst_SettingsDamageSweep holds for every damaged byte and pair of bytes, for what the fuzzer
// makes of the texts. The input stands for one of them as damage left it, the one it differs from
// least; the stretch where it differs from that text as written is what damage reached.
#include "app/StoreText.h"
#include "tests/app/SettingsDamageOracle.h"

#include <QFile>
#include <QJsonObject>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using quorin::StoreText;
using quorin::test::SettingsDamageOracle;

namespace {

void require(bool condition, const char *promise)
{
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", promise);
        std::abort();
    }
}

// The vault's name of each file the records name, as the download manager makes it
// (ResourceCache::vaultKey): the lecture and the resource's address.
QStringList namedFiles(const QJsonArray &records)
{
    QStringList files;
    for (const QJsonValue record : records) {
        const QString lectureId = record.toObject().value(QStringLiteral("lectureId")).toString();
        if (lectureId.isEmpty())
            continue;
        for (const QJsonValue url : record.toObject().value(QStringLiteral("resourceUrls")).toArray())
            files.append(lectureId + QChar(u'\0') + url.toString());
    }
    return files;
}

SettingsDamageOracle oracleOf(const char *path)
{
    QFile seed(QString::fromUtf8(path));
    require(seed.open(QIODevice::ReadOnly), "the seed opens");
    SettingsDamageOracle judge(seed.readAll(), namedFiles);
    require(judge.fault().isEmpty(), "the seed serves");
    return judge;
}

const SettingsDamageOracle &thisRelease()
{
    static const SettingsDamageOracle judge = oracleOf(QUORIN_SETTINGS_FUZZ_SEED);
    return judge;
}

const SettingsDamageOracle &earlierRelease()
{
    static const SettingsDamageOracle judge = oracleOf(QUORIN_SETTINGS_EARLIER_FUZZ_SEED);
    return judge;
}

// Where the damaged text differs from the written one: the bytes both start with, and those both end
// with after them.
struct Difference
{
    qsizetype same = 0;
    qsizetype sameAtTheEnd = 0;

    Difference(const QByteArray &damaged, const QByteArray &written)
    {
        while (same < damaged.size() && same < written.size() && damaged.at(same) == written.at(same))
            ++same;
        while (sameAtTheEnd < damaged.size() - same && sameAtTheEnd < written.size() - same &&
               damaged.at(damaged.size() - 1 - sameAtTheEnd) == written.at(written.size() - 1 - sameAtTheEnd))
            ++sameAtTheEnd;
    }
};

// Qt's reader of a damaged value warns of each type it cannot make; the fuzzer makes millions.
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QtMessageHandler installed = qInstallMessageHandler(dropMessages);
    (void)installed;
    const QByteArray damaged(reinterpret_cast<const char *>(data), qsizetype(size));
    const Difference fromThis(damaged, thisRelease().written());
    const Difference fromEarlier(damaged, earlierRelease().written());
    const bool earlier = fromEarlier.same + fromEarlier.sameAtTheEnd > fromThis.same + fromThis.sameAtTheEnd;
    const SettingsDamageOracle &oracle = earlier ? earlierRelease() : thisRelease();
    const Difference &difference = earlier ? fromEarlier : fromThis;
    const int broken =
        oracle.broken(damaged, difference.same, oracle.written().size() - difference.sameAtTheEnd);
    for (int invariant = 0; invariant < SettingsDamageOracle::kInvariants; ++invariant) {
        if (broken & (1 << invariant))
            std::fprintf(stderr, "broken: %s\n",
                         SettingsDamageOracle::nameOf(SettingsDamageOracle::Invariant(invariant)));
    }
    require(broken == 0, "the damaged text's reading");

    // What the store writes in the text's place reads whole, as the same values.
    QSettings::SettingsMap read;
    (void)StoreText::read(damaged, read);
    const QByteArray repaired = StoreText::written(read);
    QSettings::SettingsMap again;
    require(StoreText::read(repaired, again).isEmpty(), "the repaired text reads whole");
    require(StoreText::written(again) == repaired, "the repaired text reads as the same values");
    return 0;
}
