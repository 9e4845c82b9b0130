import QtQuick

// The offline vault open on the home page: a document downloaded, a lecture paused and a
// lecture that names only its master playlist damaged, each with its course.
HomeScene {
    scene: "vault"
}
