import QtQuick

// The PDF with a table of contents, its sidebar open.
PdfViewerScene {
    scene: "contents"
}
