import QtQuick

// The same document in annotation mode over three stored strokes on page 1, the eraser chosen:
// the pill holds the five colours and the eraser in place of the title.
PdfViewerScene {
    scene: "annotation"
}
