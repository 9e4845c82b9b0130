#pragma once

#include "app/SettingsFileCodec.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quorin {

// What the student is told of a settings file that did not read as its writer left it, once a copy
// of it is kept aside: what of it did not read and is back to its defaults, named as the student
// knows it, or, when every value in it still read (a value edited by hand, line ends turned to
// CRLF, damage to the check alone), only that a copy was kept. What read is judged by what the
// values' owners took: a value the text's reader read, but its owner could not take whole
// (ValuesNotTaken), did not read either. The words of one damage report; no state.
class SettingsDamageNotice
{
public:
    // What a value that did not read belongs to, in the order the notice names them.
    enum class Area {
        OfflineDownloads,
        LearningProgress,
        PdfDrawings,
        SignIn,
        Preferences,
        // A value of none of the above, or of a line that showed nothing of its name.
        Other,
    };

    SettingsDamageNotice() = delete;

    // Every area a value that did not read may have belonged to, in order; empty when every value
    // read. notTaken: the keys whose owners read their values but could not take them whole.
    [[nodiscard]] static QList<Area> areasLost(const SettingsFileCodec::Damage &damage,
                                               const QStringList &notTaken = {});
    // The sentence, in the interface's language; keptFileName: the copy's file name.
    [[nodiscard]] static QString text(const QString &keptFileName, const SettingsFileCodec::Damage &damage,
                                      const QStringList &notTaken = {});
};

} // namespace quorin
