#pragma once

#include <QJsonArray>
#include <QVariant>

// The stored text of the offline records, read as far as it can be. A whole list gives all its
// elements. A damaged one (cut short, a quote or a bracket lost, a byte changed) still gives
// every record it holds whole, each as it was written: only the records the damage touched are
// lost. Pure logic, no state.
class DownloadRecordsText
{
public:
    struct Reading
    {
        // Every element of a whole list; of a damaged one, the whole records found in it, in the
        // order of the text.
        QJsonArray elements;
        // The text read as one list.
        bool whole = false;
        // Why a damaged text is not one list: "not_json" or "not_a_list"; empty when whole.
        QString fault;
    };

    DownloadRecordsText() = delete;

    // The value as the settings store returns it. A value whose opening quote was lost reaches
    // the store's reader as a list of the pieces between its commas; they are joined again.
    [[nodiscard]] static Reading read(const QVariant &stored);
    // The records a damaged text still holds whole: objects that name a lecture, outside any
    // record already taken.
    [[nodiscard]] static QJsonArray wholeRecords(QByteArrayView text);
    // The whole records a settings store's text holds on any line, under any name, whatever damage
    // did to the lines: a list whose name damage changed, that a damaged header took into another
    // group, or that a damaged line break ran into another line still names its records.
    [[nodiscard]] static QJsonArray recordsInStoreText(const QByteArray &storeText);
};
