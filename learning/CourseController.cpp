#include "learning/CourseController.h"

#include "app/DiagnosticLogger.h"
#include "app/ResponseRules.h"
#include "learning/CourseSectionNormalizer.h"
#include "net/NetworkManager.h"
#include "net/RestPath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

const QString kCategory = QStringLiteral("course");
const QString kLoadResult = QStringLiteral("load_result");

// The "name" text of a member object; empty when the name is missing or not a text.
QString nameOf(const QJsonValue &object)
{
    return object.toObject().value(QStringLiteral("name")).toString();
}

} // namespace

CourseController::CourseController(QObject *parent)
    : QObject(parent)
    , m_usesProcessClient(true)
{
}

CourseController::CourseController(NetworkManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_usesProcessClient(false)
{
}

void CourseController::setCourseId(const QString &courseId)
{
    if (courseId == m_courseId)
        return;
    m_courseId = courseId;
    Q_EMIT courseIdChanged();
}

void CourseController::fetchCourse()
{
    if (m_isLoading || quorin::RestPath::segment(m_courseId).isEmpty() || !network())
        return;
    setLoading(true);
    sendCourseRequest();
}

NetworkManager *CourseController::network() const
{
    return m_usesProcessClient ? NetworkManager::instance() : m_network.data();
}

// A course is an object that names itself and holds its sections (an empty list is a course
// without content); without them an error object or an object of nulls would show as an empty
// course that loaded. The other members the page builds on must have their types when sent.
// Sections of which none is an object (numbers, nulls) would show the same blank course.
quorin::RestAnswerRules CourseController::courseAnswerRules()
{
    using quorin::ResponseRules;
    const auto isCourse = ResponseRules::object(
        {{QStringLiteral("id"), QJsonValue::String}, {QStringLiteral("sections"), QJsonValue::Array}},
        {{QStringLiteral("title"), QJsonValue::String},
         {QStringLiteral("description"), QJsonValue::String},
         {QStringLiteral("imageUrl"), QJsonValue::String}});
    return {[isCourse](const QJsonDocument &body) -> QString {
                const QString shape = isCourse(body);
                if (!shape.isEmpty())
                    return shape;
                const QJsonArray sections = body.object().value(QStringLiteral("sections")).toArray();
                if (sections.isEmpty() ||
                    std::any_of(sections.begin(), sections.end(),
                                [](const QJsonValue &section) { return section.isObject(); }))
                    return {};
                return QStringLiteral("no_usable_sections");
            },
            0};
}

void CourseController::setLoading(bool loading)
{
    m_isLoading = loading;
    Q_EMIT loadingStatusChanged();
}

void CourseController::sendCourseRequest()
{
    const QString requestedId = m_courseId;
    logRecord(QStringLiteral("info"), QStringLiteral("load_started"), {});
    // The reply may come before this returns, when the session ends on the spot.
    network()->sendRequestDetailed(
        NetworkManager::HttpMethod::Get, QStringLiteral("courses/") + quorin::RestPath::segment(requestedId),
        QJsonObject(), courseAnswerRules(),
        [controller = QPointer(this), requestedId](const QJsonDocument &reply,
                                                   const NetworkFailure &failure) {
            if (controller)
                controller->handleReply(requestedId, reply.object(), failure.failure);
        });
}

void CourseController::handleReply(const QString &requestedId, const QJsonObject &course,
                                   const AppFailure &failure)
{
    if (requestedId != m_courseId) {
        // The page moved to another course during the load; this reply must not show under the
        // new id. The load goes on for the id the page holds now.
        if (!quorin::RestPath::segment(m_courseId).isEmpty() && network())
            sendCourseRequest();
        else
            setLoading(false);
        return;
    }
    setLoading(false);
    if (!failure.code.isEmpty())
        applyFailure(failure);
    else
        applyCourse(course);
}

void CourseController::applyFailure(const AppFailure &failure)
{
    logRecord(QStringLiteral("warning"), kLoadResult,
              {{QStringLiteral("result"), QStringLiteral("failure")}});
    m_failure = failure;
    Q_EMIT failureChanged();
    Q_EMIT courseError(m_failure);
}

void CourseController::applyCourse(const QJsonObject &course)
{
    m_failure = AppFailure();
    Q_EMIT failureChanged();

    const auto mergeText = [&course](const QString &key, QString &property) {
        if (course.contains(key))
            property = course.value(key).toString();
    };
    mergeText(QStringLiteral("title"), m_title);
    mergeText(QStringLiteral("description"), m_description);
    mergeText(QStringLiteral("imageUrl"), m_imageUrl);

    const QJsonValue watermark = course.value(QStringLiteral("watermarkEnabled"));
    m_watermarkEnabled = watermark.isBool() ? watermark.toBool() : true;
    const QJsonValue headphones = course.value(QStringLiteral("requireHeadphones"));
    m_requireHeadphones = headphones.isBool() && headphones.toBool();

    const QJsonValue author = course.value(QStringLiteral("author"));
    if (author.isObject())
        m_author = author.toObject().value(QStringLiteral("fullName")).toString();

    const QJsonValue year = course.value(QStringLiteral("year"));
    if (year.isObject()) {
        const QJsonObject yearObject = year.toObject();
        if (yearObject.value(QStringLiteral("institution")).isObject())
            m_educationLevel = nameOf(yearObject.value(QStringLiteral("institution")));
        else if (yearObject.value(QStringLiteral("educationLevel")).isObject())
            m_educationLevel = nameOf(yearObject.value(QStringLiteral("educationLevel")));
    }
    const QJsonValue institution = course.value(QStringLiteral("institution"));
    if (m_educationLevel.isEmpty() && institution.isObject())
        m_educationLevel = nameOf(institution);

    // A section entry that is not an object has nothing to show: it is left out, not shown as an
    // empty section. So is an item without an id, which no tile could open, complete or download.
    quorin::CourseSectionNormalizer::Dropped dropped;
    const QJsonValue sections = course.value(QStringLiteral("sections"));
    if (sections.isArray()) {
        QVariantList normalized;
        const QJsonArray array = sections.toArray();
        normalized.reserve(array.size());
        for (const QJsonValue &section : array) {
            if (section.isObject())
                normalized.append(
                    quorin::CourseSectionNormalizer::normalize(section.toObject().toVariantMap(), &dropped));
            else
                ++dropped.sections;
        }
        m_sections = normalized;
    }

    QVariantMap result{{QStringLiteral("result"), QStringLiteral("success")},
                       {QStringLiteral("sections"), int(m_sections.size())}};
    if (dropped.sections > 0)
        result.insert(QStringLiteral("dropped_sections"), dropped.sections);
    if (dropped.items > 0)
        result.insert(QStringLiteral("dropped_items"), dropped.items);
    logRecord(QStringLiteral("info"), kLoadResult, result);
    Q_EMIT courseLoaded();
}

void CourseController::logRecord(const QString &level, const QString &event, QVariantMap fields) const
{
    // The id reaches the log only as its fingerprint.
    fields.insert(QStringLiteral("course_fp"), DiagnosticLogger::fingerprint(m_courseId));
    DiagnosticLogger::log(kCategory, level, event, fields);
}
