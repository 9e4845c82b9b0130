// The main program of the lecture page's leaves during an outage: the player's set-up, with an
// outage grace that outlasts the test's steps. The player runs dry at a seek whose media waits on
// the cut line, and a loaded machine can stretch the steps that follow past the production grace,
// whose failure is no part of these cases.
#include "testsupport/PlayerTestSetup.h"
#include "testsupport/QmlTestProgram.h"

#include <QtQuickTest>

int main(int argc, char **argv)
{
    const quorin::test::QmlTestProgram &program = quorin::test::qmlTestProgram;
    QTest::setMainSourcePath(__FILE__, program.buildFolder);
    quorin::test::PlayerTestSetup setup(600000);
    return quick_test_main_with_setup(argc, argv, program.name, program.qmlSource, &setup);
}
