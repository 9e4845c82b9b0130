#include "sample-server/SampleLearningRoutes.h"

#include "sample-server/SampleAnswers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>
#include <functional>

namespace {

using Response = SampleLearningRoutes::Response;

const QString kCourses = QStringLiteral("/api/v1/courses/");
const QString kContents = QStringLiteral("/api/v1/contents/");
const QString kProgressSuffix = QStringLiteral("/progress");
const QString kIsCompleted = QStringLiteral("isCompleted");
const QString kNotifications = QStringLiteral("/api/v1/notifications");
const QString kIsRead = QStringLiteral("isRead");

Response jsonAnswer(const QJsonObject &object)
{
    return SampleAnswers::json(object);
}

Response error(int status, const QString &code, const QString &message)
{
    return SampleAnswers::error(status, code, message);
}

// The decoded id of a path "<prefix><id><suffix>"; empty unless the id is one non-empty segment.
QString idBetween(const QByteArray &path, const QString &prefix, const QString &suffix)
{
    const QString text = QString::fromUtf8(path);
    if (!text.startsWith(prefix) || !text.endsWith(suffix) || text.size() <= prefix.size() + suffix.size())
        return {};
    const QString encoded = text.mid(prefix.size(), text.size() - prefix.size() - suffix.size());
    return encoded.contains(QLatin1Char('/')) ? QString() : QUrl::fromPercentEncoding(encoded.toUtf8());
}

// Whether a content item of the section tree has this id.
bool holdsContent(const QJsonArray &sections, const QString &contentId)
{
    for (const QJsonValue &value : sections) {
        const QJsonObject section = value.toObject();
        for (const QJsonValue &item : section.value(QStringLiteral("content")).toArray()) {
            if (item.toObject().value(QStringLiteral("id")).toString() == contentId)
                return true;
        }
        if (holdsContent(section.value(QStringLiteral("children")).toArray(), contentId))
            return true;
    }
    return false;
}

// The platform's own keys of a course file, never sent to a client.
const QString kGeneratedSections = QStringLiteral("generatedSections");
const QString kFirstAnswerAfterStart = QStringLiteral("firstAnswerAfterStart");

QJsonObject generatedItem(const QJsonObject &itemTemplate, const QString &id, int number, int order)
{
    QJsonObject item = itemTemplate;
    item.insert(QStringLiteral("id"), id);
    item.insert(QStringLiteral("title"), itemTemplate.value(QStringLiteral("title")).toString().arg(number));
    item.insert(QStringLiteral("order"), order);
    return item;
}

// A large outline from a small template: each part is a top-level section holding its own items
// and its units, each unit a subsection with as many items, the item templates taken in turn.
QJsonArray generatedSections(const QJsonObject &generator)
{
    const QString prefix = generator.value(QStringLiteral("idPrefix")).toString();
    const QJsonArray parts = generator.value(QStringLiteral("parts")).toArray();
    const QJsonArray templates = generator.value(QStringLiteral("items")).toArray();
    const int units = generator.value(QStringLiteral("unitsPerPart")).toInt();
    const int itemsPerSection = generator.value(QStringLiteral("itemsPerSection")).toInt();
    if (templates.isEmpty())
        return {};
    int itemNumber = 0;
    const auto itemsOf = [&] {
        QJsonArray items;
        for (int order = 1; order <= itemsPerSection; ++order) {
            ++itemNumber;
            items.append(
                generatedItem(templates.at((itemNumber - 1) % templates.size()).toObject(),
                              QStringLiteral("%1-r-%2").arg(prefix).arg(itemNumber, 4, 10, QLatin1Char('0')),
                              itemNumber, order));
        }
        return items;
    };
    QJsonArray sections;
    for (qsizetype part = 0; part < parts.size(); ++part) {
        const QString partId = QStringLiteral("%1-s-%2").arg(prefix).arg(part + 1);
        QJsonObject section{{QStringLiteral("id"), partId},
                            {QStringLiteral("title"), parts.at(part).toString()},
                            {QStringLiteral("order"), int(part) + 1},
                            {QStringLiteral("content"), itemsOf()}};
        QJsonArray children;
        for (int unit = 1; unit <= units; ++unit) {
            children.append(
                QJsonObject{{QStringLiteral("id"), QStringLiteral("%1-%2").arg(partId).arg(unit)},
                            {QStringLiteral("title"),
                             QStringLiteral("%1, unit %2").arg(parts.at(part).toString()).arg(unit)},
                            {QStringLiteral("order"), itemsPerSection + unit},
                            {QStringLiteral("content"), itemsOf()}});
        }
        section.insert(QStringLiteral("children"), children);
        sections.append(section);
    }
    return sections;
}

// The section tree with change made to each item of every section's list, its children's included.
QJsonArray withChangedItems(const QJsonArray &sections, const QString &list,
                            const std::function<void(QJsonObject &)> &change)
{
    const QString children = QStringLiteral("children");
    QJsonArray changed;
    for (const QJsonValue &value : sections) {
        QJsonObject section = value.toObject();
        if (section.contains(list)) {
            QJsonArray items = section.value(list).toArray();
            for (QJsonValueRef itemRef : items) {
                QJsonObject item = itemRef.toObject();
                change(item);
                itemRef = item;
            }
            section.insert(list, items);
        }
        if (section.contains(children))
            section.insert(children, withChangedItems(section.value(children).toArray(), list, change));
        changed.append(section);
    }
    return changed;
}

int unreadIn(const QJsonArray &notifications)
{
    int unread = 0;
    for (const QJsonValue &notification : notifications)
        unread += notification.toObject().value(kIsRead).toBool() ? 0 : 1;
    return unread;
}

} // namespace

SampleLearningRoutes::SampleLearningRoutes(QString dataFolder, QString mediaFolder, UserOf userOf)
    : m_dataFolder(std::move(dataFolder))
    , m_mediaFolder(std::move(mediaFolder))
    , m_userOf(std::move(userOf))
    , m_notifications(readData(QStringLiteral("notifications.json")).value(QStringLiteral("data")).toArray())
{
}

void SampleLearningRoutes::addTo(quorin::test::FixtureServer &server)
{
    m_server = &server;
    const auto signedIn = [this](auto route) {
        return [this, route](const Request &request) {
            return m_userOf(request).isEmpty() ? SampleAnswers::unauthorized() : route(request);
        };
    };
    server.setPrefixHandler(kCourses, signedIn([this](const Request &request) { return course(request); }));
    server.setPrefixHandler(kContents,
                            signedIn([this](const Request &request) { return markProgress(request); }));
    server.setHandler(kNotifications,
                      signedIn([this](const Request &request) { return notificationList(request); }));
    server.setHandler(kNotifications + QStringLiteral("/unread-count"),
                      signedIn([this](const Request &request) { return unreadCount(request); }));
    server.setHandler(kNotifications + QStringLiteral("/read-all"),
                      signedIn([this](const Request &request) { return markAllRead(request); }));
    server.setPrefixHandler(kNotifications + QLatin1Char('/'),
                            signedIn([this](const Request &request) { return markRead(request); }));
}

QJsonObject SampleLearningRoutes::readData(const QString &fileName) const
{
    QFile file(QDir(m_dataFolder).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

SampleLearningRoutes::Response SampleLearningRoutes::course(const Request &request)
{
    if (request.method != "GET")
        return Response(405);
    const QString courseId = idBetween(request.path, kCourses, QString());
    if (!m_unreachableCourse.isEmpty() && courseId == m_unreachableCourse) {
        Response unanswered;
        unanswered.dropWithoutAnswer = true;
        return unanswered;
    }
    const QJsonObject course = enrolledCourse(courseId);
    if (course.isEmpty())
        return error(404, QStringLiteral("not-found"), QStringLiteral("Course not found"));
    Response response = firstAnswer(courseId);
    if (response.status == 200) {
        QJsonObject answer = withLocalMedia(course);
        answer.insert(QStringLiteral("sections"),
                      withQuizStarts(withMarks(answer.value(QStringLiteral("sections")).toArray(),
                                               m_completionMarks.value(m_userOf(request)))));
        response = jsonAnswer(answer);
    }
    if (courseId == m_heldCourse)
        response.delayMs = m_courseHoldMs;
    return response;
}

SampleLearningRoutes::Response SampleLearningRoutes::firstAnswer(const QString &courseId)
{
    const int status =
        readData(QStringLiteral("courses/%1.json").arg(courseId)).value(kFirstAnswerAfterStart).toInt();
    if (status == 0 || m_answeredOnce.contains(courseId))
        return Response(200);
    m_answeredOnce.insert(courseId);
    return error(status, QStringLiteral("unavailable"),
                 QStringLiteral("The course service is unavailable right now"));
}

QStringList SampleLearningRoutes::enrolledCourseIds() const
{
    QStringList ids;
    const QJsonArray enrollments =
        readData(QStringLiteral("me.json")).value(QStringLiteral("enrollments")).toArray();
    for (const QJsonValue &enrollment : enrollments)
        ids.append(enrollment.toObject().value(QStringLiteral("courseId")).toString());
    return ids;
}

QJsonObject SampleLearningRoutes::enrolledCourse(const QString &courseId) const
{
    // Only the courses the account is enrolled in, so no id ever names a file of its own choosing.
    if (courseId.isEmpty() || !enrolledCourseIds().contains(courseId))
        return {};
    return readCourse(courseId);
}

QJsonObject SampleLearningRoutes::readCourse(const QString &courseId) const
{
    QJsonObject course = readData(QStringLiteral("courses/%1.json").arg(courseId));
    if (course.contains(kGeneratedSections))
        course.insert(QStringLiteral("sections"),
                      generatedSections(course.take(kGeneratedSections).toObject()));
    course.remove(kFirstAnswerAfterStart);
    return course;
}

QJsonArray SampleLearningRoutes::withMarks(const QJsonArray &sections,
                                           const QHash<QString, bool> &marks) const
{
    return withChangedItems(sections, QStringLiteral("content"), [&marks](QJsonObject &item) {
        const auto mark = marks.constFind(item.value(QStringLiteral("id")).toString());
        if (mark != marks.constEnd())
            item.insert(QStringLiteral("ContentProgress"), QJsonArray{QJsonObject{{kIsCompleted, *mark}}});
    });
}

bool SampleLearningRoutes::isEnrolledContent(const QString &contentId) const
{
    const QStringList courses = enrolledCourseIds();
    return std::any_of(courses.cbegin(), courses.cend(), [this, &contentId](const QString &courseId) {
        return holdsContent(enrolledCourse(courseId).value(QStringLiteral("sections")).toArray(), contentId);
    });
}

SampleLearningRoutes::Response SampleLearningRoutes::markProgress(const Request &request)
{
    if (m_progressUnavailable)
        return error(503, QStringLiteral("unavailable"), QStringLiteral("Progress is unavailable right now"));
    const QString id = idBetween(request.path, kContents, kProgressSuffix);
    if (id.isEmpty() || !isEnrolledContent(id))
        return error(404, QStringLiteral("not-found"), QStringLiteral("Content not found"));
    if (request.method != "POST")
        return Response(405);
    const QJsonValue completed = QJsonDocument::fromJson(request.body).object().value(kIsCompleted);
    if (!completed.isBool())
        return error(400, QStringLiteral("bad-request"), QStringLiteral("isCompleted must be a boolean"));
    m_completionMarks[m_userOf(request)].insert(id, completed.toBool());
    return jsonAnswer({});
}

QJsonObject SampleLearningRoutes::state() const
{
    QJsonObject marks;
    for (auto user = m_completionMarks.cbegin(); user != m_completionMarks.cend(); ++user) {
        QJsonObject ofUser;
        for (auto mark = user.value().cbegin(); mark != user.value().cend(); ++mark)
            ofUser.insert(mark.key(), mark.value());
        marks.insert(user.key(), ofUser);
    }
    return {{QStringLiteral("completionMarks"), marks}};
}

void SampleLearningRoutes::restoreState(const QJsonObject &state)
{
    m_completionMarks.clear();
    const QJsonObject marks = state.value(QStringLiteral("completionMarks")).toObject();
    for (auto user = marks.constBegin(); user != marks.constEnd(); ++user) {
        const QJsonObject ofUser = user.value().toObject();
        for (auto mark = ofUser.constBegin(); mark != ofUser.constEnd(); ++mark) {
            if (mark.value().isBool())
                m_completionMarks[user.key()].insert(mark.key(), mark.value().toBool());
        }
    }
}

QJsonObject SampleLearningRoutes::withLocalMedia(const QJsonObject &course) const
{
    QJsonObject answer = course;
    answer.insert(QStringLiteral("sections"),
                  withFileSizes(course.value(QStringLiteral("sections")).toArray()));
    return QJsonDocument::fromJson(SampleAnswers::withServerOrigin(
                                       QJsonDocument(answer).toJson(QJsonDocument::Compact), m_server->url()))
        .object();
}

QJsonArray SampleLearningRoutes::withFileSizes(const QJsonArray &sections) const
{
    // The media are made at build time, so their sizes are read from the files themselves.
    return withChangedItems(sections, QStringLiteral("content"), [this](QJsonObject &item) {
        const QString path = QUrl(item.value(QStringLiteral("url")).toString()).path();
        const QFileInfo file(QDir(m_mediaFolder).filePath(path.mid(QStringLiteral("/media/").size())));
        if (path.startsWith(QLatin1String("/media/")) && file.isFile() &&
            file.suffix() != QLatin1String("m3u8"))
            item.insert(QStringLiteral("fileSizeBytes"), file.size());
        if (item.contains(QStringLiteral("videoRenditions")))
            item.insert(QStringLiteral("videoRenditions"),
                        withRenditionSizes(item.value(QStringLiteral("videoRenditions")).toArray()));
        QJsonObject playback = item.value(QStringLiteral("playback")).toObject();
        if (playback.contains(QStringLiteral("downloads"))) {
            playback.insert(QStringLiteral("downloads"),
                            withRenditionSizes(playback.value(QStringLiteral("downloads")).toArray()));
            item.insert(QStringLiteral("playback"), playback);
        }
    });
}

// A rendition's size is what downloading it fetches: for an HLS playlist every file of its folder,
// for a single file the file. Its location is a root path or a link on the data files' origin.
QJsonArray SampleLearningRoutes::withRenditionSizes(const QJsonArray &renditions) const
{
    const QString mediaRoot = QStringLiteral("/media/");
    QJsonArray sized;
    for (const QJsonValue &value : renditions) {
        QJsonObject rendition = value.toObject();
        QString path = rendition.value(QStringLiteral("hlsPlaylistKey")).toString();
        const QString link = rendition.value(QStringLiteral("url")).toString();
        if (path.isEmpty() && link.startsWith(SampleAnswers::dataOrigin))
            path = link.mid(SampleAnswers::dataOrigin.size() - 1);
        const QFileInfo file(QDir(m_mediaFolder).filePath(path.mid(mediaRoot.size())));
        if (path.startsWith(mediaRoot) && file.isFile()) {
            if (file.suffix() == QLatin1String("m3u8")) {
                qint64 total = 0;
                for (const QFileInfo &part : file.dir().entryInfoList(QDir::Files))
                    total += part.size();
                rendition.insert(QStringLiteral("fileSizeBytes"), total);
            } else {
                rendition.insert(QStringLiteral("mp4FileSize"), file.size());
            }
        }
        sized.append(rendition);
    }
    return sized;
}

QJsonArray SampleLearningRoutes::withQuizStarts(const QJsonArray &sections) const
{
    if (!m_quizStartOf)
        return sections;
    return withChangedItems(sections, QStringLiteral("quizzes"), [this](QJsonObject &quiz) {
        const QString opens = m_quizStartOf(quiz.value(QStringLiteral("id")).toString());
        if (!opens.isEmpty())
            quiz.insert(QStringLiteral("startsAt"), opens);
    });
}

SampleLearningRoutes::Response SampleLearningRoutes::notificationList(const Request &request) const
{
    if (request.method != "GET")
        return Response(405);
    const QString filter = request.queryItems().queryItemValue(QStringLiteral("filter"));
    if (filter != QLatin1String("all") && filter != QLatin1String("unread"))
        return error(400, QStringLiteral("bad-request"), QStringLiteral("filter must be all or unread"));
    // No message of its own, as a gateway in front of a backend that is down answers.
    if (m_unreadNotificationsUnavailable && filter == QLatin1String("unread"))
        return Response(503);
    QJsonArray list;
    for (const QJsonValue &notification : m_notifications) {
        if (filter == QLatin1String("all") || !notification.toObject().value(kIsRead).toBool())
            list.append(notification);
    }
    return jsonAnswer({{QStringLiteral("data"), list}});
}

SampleLearningRoutes::Response SampleLearningRoutes::unreadCount(const Request &request) const
{
    if (request.method != "GET")
        return Response(405);
    return jsonAnswer({{QStringLiteral("count"), unreadIn(m_notifications)}});
}

SampleLearningRoutes::Response SampleLearningRoutes::markRead(const Request &request)
{
    const QString id = idBetween(request.path, kNotifications + QLatin1Char('/'), QStringLiteral("/read"));
    for (QJsonValueRef notificationRef : m_notifications) {
        QJsonObject notification = notificationRef.toObject();
        if (id.isEmpty() || notification.value(QStringLiteral("id")).toString() != id)
            continue;
        if (request.method != "PATCH")
            return Response(405);
        notification.insert(kIsRead, true);
        notificationRef = notification;
        return jsonAnswer({{QStringLiteral("id"), id}, {kIsRead, true}});
    }
    return error(404, QStringLiteral("not-found"), QStringLiteral("Notification not found"));
}

SampleLearningRoutes::Response SampleLearningRoutes::markAllRead(const Request &request)
{
    if (request.method != "POST")
        return Response(405);
    const int marked = unreadIn(m_notifications);
    for (QJsonValueRef notificationRef : m_notifications) {
        QJsonObject notification = notificationRef.toObject();
        notification.insert(kIsRead, true);
        notificationRef = notification;
    }
    return jsonAnswer({{QStringLiteral("updated"), marked}});
}
