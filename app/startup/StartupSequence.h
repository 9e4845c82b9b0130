#pragma once

#include <QUrl>
#include <chrono>
#include <functional>

class QQmlApplicationEngine;

namespace quorin {

class LectureWarmUp;

// Called once every start-up step has run, just before the event loop starts.
using StartupHook = std::function<void(QQmlApplicationEngine &engine)>;

struct StartupOptions
{
    // How long a quit waits for the answer of a token refresh sent before it: long enough for a
    // slow answer, short enough that a platform that never answers does not hold the quit.
    std::chrono::milliseconds refreshWaitAtQuit{5000};
    // Called with the lecture warm-up once it is made (a bench watches it): it belongs to what goes
    // before the engine, not to the engine, so the start-up hands it over here.
    std::function<void(LectureWarmUp &warmUp)> warmUpMade;
};

// The whole life of the desktop client's process: with "--verify-svg-assets" it checks the
// embedded SVG assets and returns 0 or 2; otherwise it sets the process up in a fixed order,
// loads the root document and runs the event loop, returning its result (-1 when the root
// document cannot be created).
int runApplication(int &argc, char **argv, const QUrl &rootDocument, const StartupHook &afterStartup = {},
                   const StartupOptions &options = {});

} // namespace quorin
