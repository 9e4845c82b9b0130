#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// How the home page's catalogue reads the signed-in student's enrollments (the records of
// UserIdentity.enrollments, as the server writes them): the progress the server reports as a
// fraction, the course an enrollment opens, the category it belongs to, and the category groups
// in the order the catalogue shows them. Pure functions of their arguments, keeping nothing; the
// page reaches them as the singleton of the same name and passes the translated heading of the
// uncategorised courses, so that headings and their order follow a language switch. GUI thread
// only (the page's), like its callers.
class EnrollmentCatalogue : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "EnrollmentCatalogue")
    Q_CLASSINFO("QML.Singleton", "true")

public:
    // The order of a category that gives none: after every category that does.
    static constexpr double unordered = 2147483647.0;
    // The group key of the enrollments without a category.
    static const QString uncategorizedKey;

    struct Category
    {
        QString key;
        QString title;
        double order = unordered;
    };

    using QObject::QObject;

    // The progress as a fraction 0..1: a value above 1 is a percentage; numeric text counts as its
    // number; anything that reads as no finite number (missing, other text) is 0.
    [[nodiscard]] Q_INVOKABLE double normalizedProgress(const QVariant &value) const;
    // `courseId` when set, else the nested course's `id`, else empty.
    [[nodiscard]] Q_INVOKABLE QString courseIdOf(const QVariantMap &enrollment) const;
    // {key, title, order} of the enrollment's category: the course's own first, then the record's,
    // then the first entry of a `categories` list; ungroupedTitle heads the uncategorised.
    [[nodiscard]] Q_INVOKABLE QVariantMap categoryFor(const QVariantMap &enrollment,
                                                      const QString &ungroupedTitle) const;
    // One {key, title, order, framed, courses} per category key, in the order of the first
    // record met, sorted by order and then by title in the current locale's collation (groups
    // equal in both keep the order in which they were met). courses holds the records of the key
    // in list order. The uncategorised group alone is shown bare (framed false).
    [[nodiscard]] Q_INVOKABLE QVariantList groups(const QVariantList &enrollments,
                                                  const QString &ungroupedTitle) const;

    [[nodiscard]] static Category category(const QVariantMap &enrollment, const QString &ungroupedTitle);
};
