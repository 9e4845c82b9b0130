// The main program of a Qt Quick test of the PDF viewer page, on PdfViewerTestSetup; the test's
// name comes from its build target (QmlTestProgram.h).
#include "testsupport/PdfViewerTestSetup.h"
#include "testsupport/QmlTestProgram.h"

#include <QtQuickTest>

int main(int argc, char **argv)
{
    const quorin::test::QmlTestProgram &program = quorin::test::qmlTestProgram;
    QTest::setMainSourcePath(__FILE__, program.buildFolder);
    quorin::test::PdfViewerTestSetup setup;
    return quick_test_main_with_setup(argc, argv, program.name, program.qmlSource, &setup);
}
