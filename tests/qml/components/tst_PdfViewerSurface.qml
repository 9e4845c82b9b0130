import QtQuick
import QtTest

TestCase {
    name: "PdfViewerSurface"
}
