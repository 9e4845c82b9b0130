/*
 * Turns the damage report of a settings file into the one sentence shown to the user. Three kinds
 * of evidence are matched against a fixed table of key names and the start of the PDF groups'
 * names: names that damage left readable in part, written lines the check says were taken, and
 * keys whose owners refused the value. The areas found are merged without repeats and put in enum
 * order, and their number and kind choose between three sentences. It keeps no state beyond its
 * constant tables.
 */
#include "app/SettingsDamageNotice.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <functional>

namespace quorin {
namespace {

// The keys of each area but the PDF drawings, whose groups are named after their documents; a key
// that ends with "/" stands for its group.
struct AreaKeys
{
    SettingsDamageNotice::Area area;
    QStringList keys;
};

const QList<AreaKeys> &areaKeys()
{
    using Area = SettingsDamageNotice::Area;
    // The order of the rows has no effect on the notice, as areasLost sorts its result. A stored
    // key that no row covers is reported as Other when it is lost.
    static const QList<AreaKeys> table{
        {Area::OfflineDownloads,
         {QStringLiteral("OfflineDownloads"), QStringLiteral("OfflineDownloadsOffer")}},
        {Area::LearningProgress,
         {QStringLiteral("learningActivity/"), QStringLiteral("learningProgressPending/"),
          QStringLiteral("courseProgressSnapshots/"), QStringLiteral("recentHistory")}},
        {Area::SignIn,
         {QStringLiteral("signedOut"), QStringLiteral("accessToken"), QStringLiteral("refreshToken")}},
        {Area::Preferences,
         {QStringLiteral("themeMode"), QStringLiteral("language"), QStringLiteral("notificationsEnabled"),
          QStringLiteral("animationSpeedMultiplier"), QStringLiteral("usageTelemetryEnabled"),
          QStringLiteral("courseView/"), QStringLiteral("video_player/"),
          QStringLiteral("picture_in_picture/"), QStringLiteral("quiz/")}},
    };
    return table;
}

// A PDF's strokes are kept in a group named after the document, which starts so.
const QString kDrawingsGroupStart = QStringLiteral("annotations_");

// The areas a value that did not read may have belonged to, by whether it may have been a key's (a
// key that ends with "/" stands for its group) and whether it stood in a PDF's group; Other when none.
QList<SettingsDamageNotice::Area> areasOf(const std::function<bool(const QString &)> &mayHaveBeen,
                                          bool drawings)
{
    QList<SettingsDamageNotice::Area> areas;
    for (const AreaKeys &area : areaKeys()) {
        // One matching key is enough for an area, and several areas may match the same loss: a
        // damaged name or a short name check can fit more than one key.
        if (std::any_of(area.keys.cbegin(), area.keys.cend(), mayHaveBeen))
            areas.append(area.area);
    }
    if (drawings)
        areas.append(SettingsDamageNotice::Area::PdfDrawings);
    // The result is thus never empty, so areasLost returns an empty list only when there was no
    // loss at all.
    if (areas.isEmpty())
        areas.append(SettingsDamageNotice::Area::Other);
    return areas;
}

QString phraseOf(SettingsDamageNotice::Area area)
{
    using Area = SettingsDamageNotice::Area;
    // A new area needs its own case here; without one its phrase is empty and leaves a gap in the
    // sentence.
    switch (area) {
    case Area::OfflineDownloads:
        return QCoreApplication::translate("SettingsDamageNotice", "your list of offline downloads");
    case Area::LearningProgress:
        return QCoreApplication::translate("SettingsDamageNotice", "your learning progress");
    case Area::PdfDrawings:
        return QCoreApplication::translate("SettingsDamageNotice", "your drawings on PDFs");
    case Area::SignIn:
        return QCoreApplication::translate("SettingsDamageNotice", "your sign-in");
    case Area::Preferences:
        return QCoreApplication::translate("SettingsDamageNotice", "your preferences");
    case Area::Other:
        return QCoreApplication::translate("SettingsDamageNotice", "other settings");
    }
    return {};
}

} // namespace

QList<SettingsDamageNotice::Area> SettingsDamageNotice::areasLost(const SettingsFileCodec::Damage &damage,
                                                                  const QStringList &notTaken)
{
    QList<Area> areas;
    const auto take = [&areas](const QList<Area> &more) {
        for (const Area area : more) {
            if (!areas.contains(area))
                areas.append(area);
        }
    };
    // Each entry holds the alternative names of one unread value. They are judged together, so
    // Other is added only when none of them fits; judged one by one, each alternative that fits
    // nothing would add it.
    for (const QList<DamagedName> &names : damage.unreadNames) {
        const auto mayBe = [&names](const QString &key) {
            return std::any_of(names.cbegin(), names.cend(),
                               [&key](const DamagedName &name) { return name.mayBe(key); });
        };
        const bool drawings = std::any_of(names.cbegin(), names.cend(), [](const DamagedName &name) {
            return name.shown().startsWith(kDrawingsGroupStart);
        });
        take(areasOf(mayBe, drawings));
    }
    // A line with the prefix "quiz/" holds the group key "quiz/" and gives Preferences, whatever
    // its own name was.
    for (const SettingsFileCodec::LostKey &line : damage.unreadLines) {
        take(areasOf([&line](const QString &key) { return line.holds(key); },
                     line.prefix.startsWith(kDrawingsGroupStart)));
    }
    for (const QString &taken : notTaken) {
        take(areasOf(
            [&taken](const QString &key) {
                // These keys are known exactly: "quiz/last" falls under "quiz/", while "language"
                // matches only itself.
                return key.endsWith(u'/') ? taken.startsWith(key) : taken == key;
            },
            taken.startsWith(kDrawingsGroupStart)));
    }
    // Areas were gathered in the order of the evidence; sorting by enum value gives the notice's
    // order, with Other last.
    std::sort(areas.begin(), areas.end());
    return areas;
}

QString SettingsDamageNotice::text(const QString &keptFileName, const SettingsFileCodec::Damage &damage,
                                   const QStringList &notTaken)
{
    // The file's name reads left to right inside a sentence of either direction.
    const QString kept = QChar(0x2066) + keptFileName + QChar(0x2069);
    const QList<Area> areas = areasLost(damage, notTaken);
    if (areas.isEmpty())
        return QCoreApplication::translate("SettingsDamageNotice",
                                           "Your settings file was not as Quorin saved it, but every setting "
                                           "in it was read. A copy of it was kept as %1.")
            .arg(kept);
    // Other alone would name nothing useful, so the sentence leaves out the list; beside another
    // area it is listed as "other settings".
    if (areas == QList<Area>{Area::Other})
        return QCoreApplication::translate("SettingsDamageNotice",
                                           "Some of your settings could not be read and are back to their "
                                           "defaults. A copy of the damaged settings file was kept as %1.")
            .arg(kept);
    QStringList phrases;
    for (const Area area : areas)
        phrases.append(phraseOf(area));
    // Both texts go into a single arg call, which replaces the two markers in one pass, so a "%2"
    // inside the list would not be filled in.
    return QCoreApplication::translate("SettingsDamageNotice",
                                       "Some of your settings could not be read and are back to their "
                                       "defaults: %1. A copy of the damaged settings file was kept as %2.")
        .arg(QLocale().createSeparatedList(phrases), kept);
}

} // namespace quorin
