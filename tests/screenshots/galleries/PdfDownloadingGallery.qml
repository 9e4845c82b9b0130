import QtQuick

// The 24 MiB PDF part-way through its download, the platform having stalled it.
PdfViewerScene {
    scene: "downloading"
}
