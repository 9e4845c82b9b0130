// The idle warm-up's test on the playback set-up: the real stream controller, proxy and media
// player, and warm-ups the test starts on windows of its own.
#include "app/startup/IdleWarmUp.h"
#include "testsupport/PlayerTestSetup.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQuickTest>
#include <chrono>

class WarmUpTestSetup : public quorin::test::PlayerTestSetup
{
    Q_OBJECT

public:
    // A warm-up of the window, as the start-up makes one, without the settling delay; the engine
    // owns it.
    Q_INVOKABLE QObject *warmUp(QQuickWindow *window)
    {
        if (!window || !m_engine)
            return nullptr;
        return new quorin::IdleWarmUp(*m_engine, *window, std::chrono::milliseconds(0), m_engine);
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

QUICK_TEST_MAIN_WITH_SETUP(tst_IdleWarmUp, WarmUpTestSetup)

#include "tst_IdleWarmUp.moc"
