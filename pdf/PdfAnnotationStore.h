#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// The pen strokes of a PDF as the viewer keeps them: one settings category per document title,
// holding a JSON array of stroke records under the key "annotationsJson". These functions turn the
// stored text into the list the annotation layer draws, and produce the text to store after a
// stroke is finished or an erase hits; the page itself only reads and writes the setting.
//
// Stored text is read leniently: anything that is not a JSON array counts as an empty list, and
// entries that are not stroke records are kept as they are. Written text is compact JSON with the
// fields of a stroke in the order page, color, points and those of a point in the order valid,
// page, x, y; numbers are the shortest text that reads back to the same double.
class PdfAnnotationStore
{
public:
    struct Erasure
    {
        // What to store: the list without the strokes that were hit; the stored text unchanged
        // when none was.
        QString json;
        bool removed = false;
    };

    // "annotations_" and the title with every ASCII letter and digit kept, every other ASCII
    // character written "_" and every UTF-16 code unit above U+007F written "_" and its four
    // lower-case hexadecimal digits, so that titles in other scripts keep stores of their own.
    [[nodiscard]] static QString category(const QString &title);
    // The stored list: the parsed array, or an empty list for anything else.
    [[nodiscard]] static QVariantList parsed(const QString &json);
    // The stored list with the stroke appended; a value that is not an array is replaced.
    [[nodiscard]] static QString withStroke(const QString &json, const QVariant &stroke);
    // Removes every stroke of the point's page that has a point within radiusPoints of it, the
    // distance measured in the page's units with every field converted to a number.
    [[nodiscard]] static Erasure erased(const QString &json, const QVariant &point, double radiusPoints);
};
