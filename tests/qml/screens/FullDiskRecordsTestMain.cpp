// The main program of the vault's test over a settings store on a full disk.
#include "tests/qml/screens/FullDiskRecordsTestSetup.h"

#include <QtQuickTest>

int main(int argc, char **argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    quorin::test::FullDiskRecordsTestSetup setup;
    return quick_test_main_with_setup(argc, argv, QUORIN_QML_TEST_NAME, QUICK_TEST_SOURCE_DIR, &setup);
}
