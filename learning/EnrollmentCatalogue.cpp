#include "learning/EnrollmentCatalogue.h"

#include "learning/CourseOutline.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cmath>

const QString EnrollmentCatalogue::uncategorizedKey = QStringLiteral("uncategorized");

namespace {

const QString kCourse = QStringLiteral("course");
const QString kCategory = QStringLiteral("category");
const QString kCategories = QStringLiteral("categories");
const QString kOrder = QStringLiteral("order");

// Present, and none of null, false, 0 or the empty text; an empty list or map is set.
bool isSet(const QVariant &value)
{
    return !quorin::CourseOutline::isEmptyValue(value);
}

bool isMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

QString firstSetText(const QVariantMap &map, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QVariant value = map.value(QLatin1String(key));
        if (isSet(value))
            return value.toString();
    }
    return {};
}

// A category map, or a list (which has none of a map's fields).
EnrollmentCatalogue::Category categoryOfMap(const QVariant &raw, const QString &ungroupedTitle)
{
    const QVariantMap map = raw.toMap();
    EnrollmentCatalogue::Category category;
    category.key = firstSetText(map, {"id", "slug", "name"});
    if (category.key.isEmpty())
        category.key = EnrollmentCatalogue::uncategorizedKey;
    category.title = firstSetText(map, {"name", "title"});
    if (category.title.isEmpty())
        category.title = ungroupedTitle;
    const auto order = map.constFind(kOrder);
    if (order != map.constEnd()) {
        // A null order reads 0; one that reads as no finite number (a word) counts as none.
        const double number = quorin::CourseOutline::numericReading(order.value());
        category.order = std::isfinite(number) ? number : EnrollmentCatalogue::unordered;
    }
    return category;
}

// A category named by a text alone: its own key and heading, untrimmed; none when blank.
bool categoryOfText(const QVariant &raw, EnrollmentCatalogue::Category &category)
{
    if (raw.isNull() || !raw.isValid() || isMap(raw) || isList(raw))
        return false;
    const QString text = raw.toString();
    if (text.trimmed().isEmpty())
        return false;
    category.key = text;
    category.title = text;
    category.order = EnrollmentCatalogue::unordered;
    return true;
}

QVariantMap mapOf(const EnrollmentCatalogue::Category &category)
{
    return {{QStringLiteral("key"), category.key},
            {QStringLiteral("title"), category.title},
            {kOrder, category.order}};
}

} // namespace

double EnrollmentCatalogue::normalizedProgress(const QVariant &value) const
{
    double number = quorin::CourseOutline::numericReading(value);
    if (!std::isfinite(number))
        return 0;
    if (number > 1)
        number /= 100;
    return std::clamp(number, 0.0, 1.0);
}

QString EnrollmentCatalogue::courseIdOf(const QVariantMap &enrollment) const
{
    const QVariant courseId = enrollment.value(QStringLiteral("courseId"));
    if (isSet(courseId))
        return courseId.toString();
    const QVariant course = enrollment.value(kCourse);
    if (!isMap(course))
        return {};
    return quorin::CourseOutline::idText(course.toMap().value(QStringLiteral("id")));
}

QVariantMap EnrollmentCatalogue::categoryFor(const QVariantMap &enrollment,
                                             const QString &ungroupedTitle) const
{
    return mapOf(category(enrollment, ungroupedTitle));
}

EnrollmentCatalogue::Category EnrollmentCatalogue::category(const QVariantMap &enrollment,
                                                            const QString &ungroupedTitle)
{
    const QVariant courseValue = enrollment.value(kCourse);
    const QVariantMap course = isSet(courseValue) && isMap(courseValue) ? courseValue.toMap() : QVariantMap();

    const QVariant raw =
        isSet(course.value(kCategory)) ? course.value(kCategory) : enrollment.value(kCategory);
    if (isMap(raw) || isList(raw))
        return categoryOfMap(raw, ungroupedTitle);
    Category category;
    if (isSet(raw) && categoryOfText(raw, category))
        return category;

    QVariant list;
    if (isSet(course.value(kCategories)))
        list = course.value(kCategories);
    else if (isSet(enrollment.value(kCategories)))
        list = enrollment.value(kCategories);
    // Only a list has entries; of these only the first counts.
    const QVariantList entries = isList(list) ? list.toList() : QVariantList();
    if (!entries.isEmpty()) {
        const QVariant &first = entries.constFirst();
        if (isMap(first))
            return categoryOfMap(first, ungroupedTitle);
        if (categoryOfText(first, category))
            return category;
    }
    return {uncategorizedKey, ungroupedTitle, unordered};
}

QVariantList EnrollmentCatalogue::groups(const QVariantList &enrollments, const QString &ungroupedTitle) const
{
    struct Group
    {
        Category category;
        QVariantList courses;
    };
    QList<Group> found;
    QHash<QString, qsizetype> indexOfKey;
    for (const QVariant &record : enrollments) {
        const Category category = EnrollmentCatalogue::category(record.toMap(), ungroupedTitle);
        const auto known = indexOfKey.constFind(category.key);
        if (known != indexOfKey.constEnd()) {
            found[*known].courses.append(record);
            continue;
        }
        indexOfKey.insert(category.key, found.size());
        found.append({category, {record}});
    }

    QCollator collator{QLocale()};
    std::stable_sort(found.begin(), found.end(), [&collator](const Group &left, const Group &right) {
        if (left.category.order != right.category.order)
            return left.category.order < right.category.order;
        return collator.compare(left.category.title, right.category.title) < 0;
    });

    const bool bareAlone = found.size() == 1 && found.constFirst().category.key == uncategorizedKey;
    QVariantList result;
    result.reserve(found.size());
    for (const Group &group : std::as_const(found)) {
        QVariantMap entry = mapOf(group.category);
        entry.insert(QStringLiteral("framed"), !bareAlone);
        entry.insert(QStringLiteral("courses"), group.courses);
        result.append(entry);
    }
    return result;
}
