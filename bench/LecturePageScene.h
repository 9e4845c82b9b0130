#pragma once

#include <QMediaPlayer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTest>
#include <QUuid>
#include <QVariant>

// The scene of the lecture page benchmarks (PlayerLeaveBench.qml): the real lecture page pushed on
// a page stack, opened on a lecture and left by its back action.
namespace quorin::bench {

class LecturePageScene
{
public:
    explicit LecturePageScene(QQuickWindow *scene)
        : m_scene(scene)
    {
    }

    [[nodiscard]] QQuickWindow *window() const { return m_scene; }
    // The lecture page on top of the stack; null once it has left.
    [[nodiscard]] QQuickItem *page() const { return m_scene->property("page").value<QQuickItem *>(); }
    [[nodiscard]] QMediaPlayer *player() const
    {
        QQuickItem *lecturePage = page();
        return lecturePage ? lecturePage->property("mediaPlayer").value<QMediaPlayer *>() : nullptr;
    }
    [[nodiscard]] bool restoring() const
    {
        QVariant active;
        QMetaObject::invokeMethod(m_scene, "restoring", Q_RETURN_ARG(QVariant, active));
        return active.toBool();
    }

    // Pushes the page on a lecture of its own id.
    void open(const QString &videoUrl, qint64 startMs) const
    {
        QMetaObject::invokeMethod(m_scene, "openLecture", Q_ARG(QVariant, videoUrl),
                                  Q_ARG(QVariant, QUuid::createUuid().toString(QUuid::WithoutBraces)),
                                  Q_ARG(QVariant, startMs));
    }
    // The page's back action.
    void leave() const { QMetaObject::invokeMethod(m_scene, "leave"); }
    // Whether the page left the stack within the time.
    [[nodiscard]] bool waitUntilLeft(int timeoutMs) const
    {
        return QTest::qWaitFor([this] { return page() == nullptr; }, timeoutMs);
    }

private:
    QQuickWindow *m_scene;
};

} // namespace quorin::bench
