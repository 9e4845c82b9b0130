#include "learning/CourseSectionNormalizer.h"

#include <QVariantList>
#include <cmath>

namespace quorin {
namespace {

const QString kContent = QStringLiteral("content");
const QString kChildren = QStringLiteral("children");
const QString kQuizzes = QStringLiteral("quizzes");
const QString kIsCompleted = QStringLiteral("isCompleted");

// Converted JSON keeps its types, so a value of any other type is not a list or map here.
QVariantList asList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList ? value.toList() : QVariantList();
}

QVariantMap asMap(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// Only a JSON true counts: "true", 1 and null do not switch a playback rule on.
bool isTrue(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace

QVariantMap CourseSectionNormalizer::normalize(const QVariantMap &section, Dropped *dropped)
{
    // Counted alike whether or not the caller asks; the sections below add to the same count.
    Dropped uncounted;
    Dropped &counted = dropped ? *dropped : uncounted;
    QVariantMap normalized = section;

    QVariantList content;
    for (const QVariant &item : asList(section.value(kContent))) {
        if (isItemWithId(item))
            content.append(normalizeContentItem(item.toMap()));
        else
            ++counted.items;
    }
    normalized.insert(kContent, content);

    // Quizzes pass as they came, but one without an id is no quiz the page could open.
    if (section.value(kQuizzes).typeId() == QMetaType::QVariantList) {
        QVariantList quizzes;
        for (const QVariant &quiz : section.value(kQuizzes).toList()) {
            if (isItemWithId(quiz))
                quizzes.append(quiz);
            else
                ++counted.items;
        }
        normalized.insert(kQuizzes, quizzes);
    }

    QVariantList children;
    for (const QVariant &child : asList(section.value(kChildren))) {
        if (child.typeId() == QMetaType::QVariantMap)
            children.append(normalize(child.toMap(), &counted));
        else
            ++counted.sections;
    }
    normalized.insert(kChildren, children);

    return normalized;
}

bool CourseSectionNormalizer::isItemWithId(const QVariant &entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariant id = entry.toMap().value(QStringLiteral("id"));
    switch (id.typeId()) {
    case QMetaType::QString:
        return !id.toString().trimmed().isEmpty();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Double:
        return std::isfinite(id.toDouble());
    default:
        return false;
    }
}

QVariantMap CourseSectionNormalizer::normalizeContentItem(const QVariantMap &item)
{
    QVariantMap normalized = item;
    normalized.insert(QStringLiteral("requireHeadphones"),
                      isTrue(item.value(QStringLiteral("requireHeadphones"))));
    normalized.insert(QStringLiteral("isShareable"), isTrue(item.value(QStringLiteral("isShareable"))));

    // The server has sent the progress under both spellings; the capitalised one wins unless empty.
    QVariantList progress = asList(item.value(QStringLiteral("ContentProgress")));
    if (progress.isEmpty())
        progress = asList(item.value(QStringLiteral("contentProgress")));
    if (!progress.isEmpty()) {
        const QVariantMap first = asMap(progress.first());
        if (first.contains(kIsCompleted))
            normalized.insert(kIsCompleted, first.value(kIsCompleted));
    }
    return normalized;
}

} // namespace quorin
