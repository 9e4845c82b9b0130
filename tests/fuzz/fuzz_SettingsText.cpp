// Feeds damaged copies of the settings text the client writes to the store's reader, and aborts when
// a promise of the reading breaks: those tst_SettingsDamageSweep holds for every damaged byte and
// pair of bytes, for what the fuzzer makes of the text. The input stands for the text as damage
// left it; the stretch where it differs from the text as written is what damage reached.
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

const SettingsDamageOracle &oracle()
{
    static const SettingsDamageOracle judge = [] {
        QFile seed(QStringLiteral(QUORIN_SETTINGS_FUZZ_SEED));
        require(seed.open(QIODevice::ReadOnly), "the seed opens");
        return SettingsDamageOracle(seed.readAll(), namedFiles);
    }();
    require(judge.fault().isEmpty(), "the seed serves");
    return judge;
}

// Qt's reader of a damaged value warns of each type it cannot make; the fuzzer makes millions.
void dropMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QtMessageHandler installed = qInstallMessageHandler(dropMessages);
    (void)installed;
    const QByteArray &written = oracle().written();
    const QByteArray damaged(reinterpret_cast<const char *>(data), qsizetype(size));
    qsizetype same = 0;
    while (same < damaged.size() && same < written.size() && damaged.at(same) == written.at(same))
        ++same;
    qsizetype sameAtTheEnd = 0;
    while (sameAtTheEnd < damaged.size() - same && sameAtTheEnd < written.size() - same &&
           damaged.at(damaged.size() - 1 - sameAtTheEnd) == written.at(written.size() - 1 - sameAtTheEnd))
        ++sameAtTheEnd;
    const int broken = oracle().broken(damaged, same, written.size() - sameAtTheEnd);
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
