import QtQuick

// A web page under a PDF's name: the viewer fails with Retry.
PdfViewerScene {
    scene: "failed"
}
