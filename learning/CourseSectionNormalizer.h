#pragma once

#include <QVariantMap>

namespace quorin {

// Brings one section of a course's outline into the shape the course page reads: "content" and
// "children" always present as lists, and each content item with the flags "requireHeadphones",
// "isShareable" and, when the server reported progress, "isCompleted". Recurses through
// "children" only. Entries the page could not show are left out and counted: a content item or
// quiz that is not an object with an id (it has nothing to open, complete or download), and a
// child section that is not an object. Every other key passes as it came, JSON null included;
// nothing else is removed, renamed, sorted or deduplicated. A pure function.
class CourseSectionNormalizer
{
public:
    // What was left out of a section and the sections below it.
    struct Dropped
    {
        int items = 0;
        int sections = 0;
    };

    // What it leaves out is added to dropped, when given.
    [[nodiscard]] static QVariantMap normalize(const QVariantMap &section, Dropped *dropped = nullptr);

private:
    [[nodiscard]] static QVariantMap normalizeContentItem(const QVariantMap &item);
    // An object whose "id" is a text that is not blank, or a number.
    [[nodiscard]] static bool isItemWithId(const QVariant &entry);
};

} // namespace quorin
