/*
 * Edits a list of drawn strokes that is held as JSON text, and turns a document title into a
 * storage category. It keeps no state between calls: each edit parses the text it is given,
 * changes the array and returns new text for the caller to keep. Writing goes through its own
 * small JSON writer, so that fields come out in a fixed order. Erasing compares numbers leniently,
 * so a stroke whose numbers are stored as text can still be hit.
 */
#include "pdf/PdfAnnotationStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <cmath>
#include <limits>

namespace {

// One order for both records: a stroke has page, color, points; a point valid, page, x, y.
// Fields of neither come after these, by name.
const QStringList kFieldOrder = {QStringLiteral("valid"),  QStringLiteral("page"), QStringLiteral("color"),
                                 QStringLiteral("points"), QStringLiteral("x"),    QStringLiteral("y")};

// Text that does not parse, or whose root is not an array, counts as an empty list, so callers
// need no error path.
QJsonArray storedArray(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    return document.isArray() ? document.array() : QJsonArray();
}

QByteArray numberText(double value)
{
    // JSON has no literal for infinity or NaN.
    if (!std::isfinite(value))
        return QByteArrayLiteral("null");
    // Also catches negative zero, which would otherwise be written as "-0".
    if (value == 0)
        return QByteArrayLiteral("0");
    // The shortest form that reads back as the same double, so 0.1 stays "0.1" and repeated edits
    // do not shift coordinates.
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray stringText(const QString &text)
{
    // The document's own escaping of one string, without the brackets of its array.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Declared ahead because arrays and objects nest: write() and writeObject() call each other.
void write(QByteArray &out, const QJsonValue &value);

// Known fields come first in kFieldOrder, then the rest in the object's own key order: color,
// page, points, width is written as page, color, points, width.
void writeObject(QByteArray &out, const QJsonObject &object)
{
    QStringList keys;
    for (const QString &key : kFieldOrder) {
        if (object.contains(key))
            keys.append(key);
    }
    for (const QString &key : object.keys()) {
        if (!kFieldOrder.contains(key))
            keys.append(key);
    }
    out += '{';
    for (qsizetype index = 0; index < keys.size(); ++index) {
        if (index > 0)
            out += ',';
        out += stringText(keys.at(index));
        out += ':';
        write(out, object.value(keys.at(index)));
    }
    out += '}';
}

void write(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        out += numberText(value.toDouble());
        break;
    case QJsonValue::String:
        out += stringText(value.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        for (qsizetype index = 0; index < array.size(); ++index) {
            if (index > 0)
                out += ',';
            write(out, array.at(index));
        }
        out += ']';
        break;
    }
    case QJsonValue::Object:
        writeObject(out, value.toObject());
        break;
    }
}

QString text(const QJsonArray &array)
{
    QByteArray out;
    write(out, array);
    return QString::fromUtf8(out);
}

// A value as a number, as a script's Number() converts it: text is read as a decimal number
// (blank text is 0), a flag is 0 or 1, null is 0; anything else is no number.
double toNumber(const QJsonValue &value)
{
    // NaN compares false with everything, so a missing or unreadable page or coordinate never
    // matches in hits().
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    switch (value.type()) {
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Null:
        return 0;
    case QJsonValue::String: {
        const QString trimmed = value.toString().trimmed();
        if (trimmed.isEmpty())
            return 0;
        bool ok = false;
        const double number = trimmed.toDouble(&ok);
        return ok ? number : none;
    }
    default:
        return none;
    }
}

// True when at least one stored point of the stroke lies within the radius, edge included. A point
// at (10, 10) and an eraser at (13, 14) are hypot(3, 4) = 5 apart, so a radius of 5 hits.
bool hits(const QJsonValue &entry, double page, double x, double y, double radius)
{
    if (!entry.isObject())
        return false;
    const QJsonObject stroke = entry.toObject();
    if (!(toNumber(stroke.value(QStringLiteral("page"))) == page))
        return false;
    const QJsonValue points = stroke.value(QStringLiteral("points"));
    if (!points.isArray())
        return false;
    for (const QJsonValue &point : points.toArray()) {
        // A point that is not an object gives an empty one here, so its distance is NaN and it is
        // passed over.
        const QJsonObject fields = point.toObject();
        const double distance = std::hypot(toNumber(fields.value(QStringLiteral("x"))) - x,
                                           toNumber(fields.value(QStringLiteral("y"))) - y);
        if (distance <= radius)
            return true;
    }
    return false;
}

} // namespace

// ASCII letters and digits stay, other ASCII becomes "_", and each UTF-16 unit above 0x7F becomes
// "_" and four hex digits: "é 1" gives "annotations__00e9_1". A character outside the basic plane
// gives two such groups.
QString PdfAnnotationStore::category(const QString &title)
{
    QString category = QStringLiteral("annotations_");
    for (const QChar unit : title) {
        const char16_t code = unit.unicode();
        if ((code >= u'A' && code <= u'Z') || (code >= u'a' && code <= u'z') ||
            (code >= u'0' && code <= u'9'))
            category += unit;
        else if (code > 0x7F)
            category += QStringLiteral("_%1").arg(uint(code), 4, 16, QLatin1Char('0'));
        else
            category += QLatin1Char('_');
    }
    return category;
}

QVariantList PdfAnnotationStore::parsed(const QString &json)
{
    return storedArray(json).toVariantList();
}

QString PdfAnnotationStore::withStroke(const QString &json, const QVariant &stroke)
{
    QJsonArray strokes = storedArray(json);
    strokes.append(QJsonValue::fromVariant(stroke));
    return text(strokes);
}

// Removes whole strokes, not parts of them; entries that are not objects are never hit and stay.
PdfAnnotationStore::Erasure PdfAnnotationStore::erased(const QString &json, const QVariant &point,
                                                       double radiusPoints)
{
    const QJsonObject at = QJsonValue::fromVariant(point).toObject();
    const double page = toNumber(at.value(QStringLiteral("page")));
    const double x = toNumber(at.value(QStringLiteral("x")));
    const double y = toNumber(at.value(QStringLiteral("y")));
    const QJsonArray strokes = storedArray(json);
    QJsonArray kept;
    for (const QJsonValue &entry : strokes) {
        if (!hits(entry, page, x, y, radiusPoints))
            kept.append(entry);
    }
    // With nothing removed the caller gets its own text back untouched, not a rewritten copy, even
    // when that text could not be parsed.
    if (kept.size() == strokes.size())
        return {json, false};
    return {text(kept), true};
}
