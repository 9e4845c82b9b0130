#include "app/JsonListMerge.h"

#include "app/JsonTextWalk.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace quorin {
namespace {

// One entry of a list: its text as written, and the same in one form for every way of writing it.
struct Entry
{
    QString text;
    QByteArray same;
};

// The entries of a JSON array's text, each with its own text; none when the text is no array.
std::optional<QList<Entry>> entriesOf(const QString &text)
{
    const QByteArray bytes = text.trimmed().toUtf8();
    if (bytes.isEmpty())
        return QList<Entry>();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    // The text was read whole as one array: its entries are split where a comma stands outside
    // any string and inside no other bracket.
    QList<qsizetype> ends;
    qsizetype start = bytes.indexOf('[') + 1;
    QList<qsizetype> starts{start};
    int depth = 0;
    (void)JsonTextWalk::outsideStrings(bytes, start, [&](qsizetype at, char byte) {
        if (byte == '[' || byte == '{') {
            ++depth;
        } else if ((byte == ']' || byte == '}') && depth > 0) {
            --depth;
        } else if (byte == ',' && depth == 0) {
            ends.append(at);
            starts.append(at + 1);
        } else if (byte == ']') {
            ends.append(at);
            return false;
        }
        return true;
    });
    QList<Entry> entries;
    if (array.isEmpty())
        return entries;
    if (ends.size() != array.size())
        return std::nullopt;
    for (qsizetype index = 0; index < array.size(); ++index) {
        const QByteArray own = bytes.mid(starts.at(index), ends.at(index) - starts.at(index)).trimmed();
        entries.append({QString::fromUtf8(own),
                        QJsonDocument(QJsonArray{array.at(index)}).toJson(QJsonDocument::Compact)});
    }
    return entries;
}

// How many times each entry stands in the list.
QHash<QByteArray, int> countOf(const QList<Entry> &entries)
{
    QHash<QByteArray, int> counts;
    for (const Entry &entry : entries)
        ++counts[entry.same];
    return counts;
}

} // namespace

std::optional<QString> JsonListMerge::merged(const QString &base, const QString &changed,
                                             const QString &stored)
{
    const std::optional<QList<Entry>> before = entriesOf(base);
    const std::optional<QList<Entry>> after = entriesOf(changed);
    const std::optional<QList<Entry>> held = entriesOf(stored);
    if (!before || !after || !held)
        return std::nullopt;
    // What the change took away and added, each entry as many times as it did.
    QHash<QByteArray, int> takenAway = countOf(*before);
    QHash<QByteArray, int> added;
    for (const Entry &entry : *after) {
        int &left = takenAway[entry.same];
        if (left > 0)
            --left;
        else
            ++added[entry.same];
    }
    QStringList texts;
    for (const Entry &entry : *held) {
        int &take = takenAway[entry.same];
        if (take > 0) {
            --take;
            continue;
        }
        texts.append(entry.text);
    }
    for (const Entry &entry : *after) {
        int &add = added[entry.same];
        if (add > 0) {
            --add;
            texts.append(entry.text);
        }
    }
    return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace quorin
