#pragma once

#include <QByteArray>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

// What the benchmarks of a QML scene share: the offscreen platform and the Basic style (unless the
// caller's environment names others), and the scene's window loaded in an engine that the tests'
// set-up has prepared, as a test's engine is.
namespace quorin::bench {

// Before the application object exists: HOME and the XDG folders inside the given folder, so
// the set-up's preferences, learning records and vault are the benchmark's own.
inline void useOwnFolders(const QTemporaryDir &home)
{
    for (const char *variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, home.filePath(QString::fromLatin1(variable)).toUtf8());
}

// Before the application object exists.
inline void useHeadlessQuick()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
        qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
}

// Before the application object exists: players use GStreamer, with the build's plugin registry
// unless the environment names one.
inline void useGStreamerForPlayers(const char *registry)
{
    if (qEnvironmentVariableIsEmpty("GST_REGISTRY_1_0"))
        qputenv("GST_REGISTRY_1_0", registry);
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    // GStreamer's own debug output would print the loopback URLs, which carry session ids.
    qunsetenv("GST_DEBUG");
}

// The window the scene file declares, or null when it does not load. The set-up has seen the
// application already (applicationAvailable()).
template<typename Setup>
QQuickWindow *loadScene(Setup &setup, QQmlApplicationEngine &engine, const QString &sceneFile)
{
    setup.qmlEngineAvailable(&engine);
    engine.load(QUrl::fromLocalFile(sceneFile));
    return engine.rootObjects().isEmpty() ? nullptr
                                          : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
}

} // namespace quorin::bench
