#include "downloads/DownloadRecordsText.h"

#include "app/JsonTextWalk.h"
#include "app/SettingsFileCodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>

namespace {

// The text of a stored value: a list, as the store's reader splits a value that lost its opening
// quote, is joined at the commas it was split at. The blanks after those commas are lost with
// the split; the JSON between them has none.
QByteArray textOf(const QVariant &stored)
{
    const int type = stored.typeId();
    if (type != QMetaType::QStringList && type != QMetaType::QVariantList)
        return stored.toString().toUtf8();
    QStringList pieces;
    for (const QVariant &piece : stored.toList())
        pieces.append(piece.toString());
    return pieces.join(QLatin1Char(',')).toUtf8();
}

// Where the object that opens at `start` closes, strings and their escapes passed over; -1 when
// the text ends first.
qsizetype objectEnd(QByteArrayView text, qsizetype start)
{
    int depth = 0;
    return quorin::JsonTextWalk::outsideStrings(text, start, [&depth](qsizetype, char byte) {
        if (byte == '{')
            ++depth;
        return byte != '}' || --depth != 0;
    });
}

// The manager's writer escapes every control character in its JSON, and Qt's parser takes one as
// it stands: one in the text is damage (a line break a disk put in), never a character written.
bool holdsControlByte(QByteArrayView text)
{
    return std::any_of(text.cbegin(), text.cend(), [](char byte) { return uchar(byte) < 0x20; });
}

bool namesLecture(const QJsonObject &object)
{
    const QJsonValue lectureId = object.value(QStringLiteral("lectureId"));
    return lectureId.isString() && !lectureId.toString().isEmpty();
}

} // namespace

DownloadRecordsText::Reading DownloadRecordsText::read(const QVariant &stored)
{
    Reading reading;
    const QByteArray text = textOf(stored);
    if (text.isEmpty()) {
        reading.whole = true;
        return reading;
    }
    QJsonParseError parsing;
    const QJsonDocument document =
        holdsControlByte(text) ? QJsonDocument() : QJsonDocument::fromJson(text, &parsing);
    if (!document.isNull() && parsing.error == QJsonParseError::NoError && document.isArray()) {
        reading.elements = document.array();
        reading.whole = true;
        return reading;
    }
    reading.fault = document.isNull() ? QStringLiteral("not_json") : QStringLiteral("not_a_list");
    reading.elements = wholeRecords(text);
    return reading;
}

QJsonArray DownloadRecordsText::wholeRecords(QByteArrayView text)
{
    // Each opening brace may start a record. One that reads whole as a record is taken and the
    // search goes on after it, so its quality choices are never taken for records; any other is
    // passed over, and the next brace tried, so damage costs no more than the record it is in.
    QJsonArray records;
    qsizetype at = text.indexOf('{');
    while (at >= 0) {
        const qsizetype end = objectEnd(text, at);
        if (end >= 0 && !holdsControlByte(text.sliced(at, end - at + 1))) {
            const QJsonDocument candidate =
                QJsonDocument::fromJson(text.sliced(at, end - at + 1).toByteArray());
            if (candidate.isObject() && namesLecture(candidate.object())) {
                records.append(candidate.object());
                at = text.indexOf('{', end + 1);
                continue;
            }
        }
        at = text.indexOf('{', at + 1);
    }
    return records;
}

QJsonArray DownloadRecordsText::recordsInStoreText(const QByteArray &storeText)
{
    QJsonArray records;
    for (qsizetype at = 0; at < storeText.size();) {
        qsizetype end = at;
        while (end < storeText.size() && storeText.at(end) != '\n' && storeText.at(end) != '\r')
            ++end;
        // Each line is read whole as a value, its name and "=" with it: what it still holds though
        // its name no longer reads. A record is an object: a line without one holds none.
        const QByteArrayView line = QByteArrayView(storeText).sliced(at, end - at);
        if (line.contains('{')) {
            for (const QJsonValue record : wholeRecords(textOf(quorin::SettingsFileCodec::valueOf(line))))
                records.append(record);
        }
        at = end + 1;
    }
    return records;
}
