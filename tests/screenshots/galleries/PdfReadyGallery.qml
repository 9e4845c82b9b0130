import QtQuick

// Page 1 of a protected PDF, under the identity badge.
PdfViewerScene {
    scene: "ready"
}
