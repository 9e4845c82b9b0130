#pragma once

#include "testsupport/FixtureServer.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// The course, progress and notification routes of the sample platform: the courses the sample
// account is enrolled in, with their outlines (a large one generated from a small template, and
// one whose first answer after each start is a 503), the completion marks of its lectures and PDFs, and
// the account's notifications. Marks and read states are kept in memory, per account, until the
// server stops; state() and restoreState() carry the marks to a next run. Every route answers 401
// without a valid access token.
class SampleLearningRoutes
{
public:
    using Request = quorin::test::FixtureServer::Request;
    using Response = quorin::test::FixtureServer::Response;
    // The signed-in user of a request; empty when its access token is missing, unknown or expired.
    using UserOf = std::function<QString(const Request &)>;
    // When a quiz opens (ISO 8601), as the quiz routes tell it; empty for one open from the start.
    using QuizStartOf = std::function<QString(const QString &quizId)>;

    SampleLearningRoutes(QString dataFolder, QString mediaFolder, UserOf userOf);

    // The routes answer on this server, which must outlive them.
    void addTo(quorin::test::FixtureServer &server);
    // Makes "contents/<id>/progress" answer 503, as a backend that is down would.
    void setProgressUnavailable(bool unavailable) { m_progressUnavailable = unavailable; }
    // Makes "notifications?filter=unread" answer 503; the whole list and the count still answer.
    void setUnreadNotificationsUnavailable(bool unavailable)
    {
        m_unreadNotificationsUnavailable = unavailable;
    }
    // Every GET of this course waits holdMs before it is answered, so that the client's loading
    // state can be seen; empty holds none.
    void setHeldCourse(const QString &courseId, int holdMs)
    {
        m_heldCourse = courseId;
        m_courseHoldMs = holdMs;
    }
    // Every request of this course has its connection closed without an answer, as a network that
    // is gone would; empty: none.
    void setUnreachableCourse(const QString &courseId) { m_unreachableCourse = courseId; }
    // A course's quizzes carry the start the quiz itself is answered with.
    void setQuizStarts(QuizStartOf quizStartOf) { m_quizStartOf = std::move(quizStartOf); }
    // The completion marks, per account, as JSON; the notifications' read states are not kept.
    [[nodiscard]] QJsonObject state() const;
    // Takes back the marks of state().
    void restoreState(const QJsonObject &state);

private:
    [[nodiscard]] QJsonObject readData(const QString &fileName) const;
    [[nodiscard]] QStringList enrolledCourseIds() const;
    // The course's data; empty unless the account is enrolled in it.
    [[nodiscard]] QJsonObject enrolledCourse(const QString &courseId) const;
    // A course file as served: a generated outline expanded, the platform's own keys removed.
    [[nodiscard]] QJsonObject readCourse(const QString &courseId) const;
    Response course(const Request &request);
    // 200 when the course is to be answered; the status of its file's "firstAnswerAfterStart" for
    // the first request after the platform started.
    Response firstAnswer(const QString &courseId);
    [[nodiscard]] QJsonObject withLocalMedia(const QJsonObject &course) const;
    [[nodiscard]] QJsonArray withFileSizes(const QJsonArray &sections) const;
    [[nodiscard]] QJsonArray withRenditionSizes(const QJsonArray &renditions) const;
    [[nodiscard]] QJsonArray withQuizStarts(const QJsonArray &sections) const;
    [[nodiscard]] QJsonArray withMarks(const QJsonArray &sections, const QHash<QString, bool> &marks) const;
    [[nodiscard]] bool isEnrolledContent(const QString &contentId) const;
    Response markProgress(const Request &request);
    [[nodiscard]] Response notificationList(const Request &request) const;
    [[nodiscard]] Response unreadCount(const Request &request) const;
    Response markRead(const Request &request);
    Response markAllRead(const Request &request);

    QString m_dataFolder;
    QString m_mediaFolder;
    UserOf m_userOf;
    QuizStartOf m_quizStartOf;
    const quorin::test::FixtureServer *m_server = nullptr;
    QJsonArray m_notifications;
    QHash<QString, QHash<QString, bool>> m_completionMarks; // user id -> content id -> completed
    bool m_progressUnavailable = false;
    bool m_unreadNotificationsUnavailable = false;
    QString m_heldCourse;
    int m_courseHoldMs = 0;
    QString m_unreachableCourse;
    // Courses whose first answer after the start has gone out.
    QSet<QString> m_answeredOnce;
};
