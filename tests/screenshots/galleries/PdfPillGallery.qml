import QtQuick

// "Lecture 3: Limits #1" with its control pill shown: contents toggle, title, pen, paging with the
// counter, zoom with its percentage, full screen.
PdfViewerScene {
    scene: "pill"
}
