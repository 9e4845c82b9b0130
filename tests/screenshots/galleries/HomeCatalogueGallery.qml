import QtQuick

// The home page after a lecture, its notes and a quiz of the sample course were opened: the rail
// of the three over the courses in their category groups.
HomeScene {
    scene: "catalogue"
}
