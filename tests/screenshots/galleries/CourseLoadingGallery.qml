import QtQuick

// The course page while its course loads: "Academic writing", whose answers the screenshot run's
// platform holds. No other scene opens it, so none waits for the hold.
CourseScene {
    scene: "loading"
}
