// The lecture warm-up's tests on the playback set-up: the real stream controller, proxy and media
// player, and warm-ups the tests make on windows of their own, each started by an intent of its own.
#include "app/LectureIntent.h"
#include "app/startup/LectureWarmUp.h"
#include "testsupport/PlayerTestSetup.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQuickTest>
#include <chrono>

class WarmUpTestSetup : public quorin::test::PlayerTestSetup
{
    Q_OBJECT

public:
    // What a page of lectures tells; the engine owns it.
    Q_INVOKABLE QObject *lectureIntent() { return m_engine ? new quorin::LectureIntent(m_engine) : nullptr; }

    // A warm-up of the window, as the start-up makes one, waiting for this
    // intent; the engine owns it.
    Q_INVOKABLE QObject *warmUp(QQuickWindow *window, QObject *intent)
    {
        auto *lectures = qobject_cast<quorin::LectureIntent *>(intent);
        if (!window || !lectures || !m_engine)
            return nullptr;
        return new quorin::LectureWarmUp(*m_engine, *window, *lectures, m_engine);
    }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        m_engine = engine;
        quorin::test::PlayerTestSetup::qmlEngineAvailable(engine);
    }

private:
    QQmlEngine *m_engine = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_LectureWarmUp, WarmUpTestSetup)

#include "tst_LectureWarmUp.moc"
