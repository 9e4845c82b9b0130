#pragma once

namespace quorin::test {

// What the build tells a Qt Quick test program about itself: its name, the tst_*.qml file or
// folder it runs and the build folder of its tests. quorin_add_qml_test writes the definition of
// qmlTestProgram for each program into a source of its own, so a main program that many tests
// share is compiled once (into a library of testsupport/) rather than once per test.
struct QmlTestProgram
{
    const char *name;
    const char *qmlSource;
    const char *buildFolder;
};

extern const QmlTestProgram qmlTestProgram;

} // namespace quorin::test
