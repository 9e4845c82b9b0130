# Test registration. Every test runs through testsupport/run-isolated, which gives it its own
# temporary HOME and XDG folders and the headless Qt settings, so no test sees another's files.

set(QUORIN_RUN_ISOLATED "${PROJECT_SOURCE_DIR}/testsupport/run-isolated")
# The WRAPPER of a test that mounts small volumes (testsupport/SmallVolume.h).
set(QUORIN_PRIVATE_MOUNTS "${PROJECT_SOURCE_DIR}/testsupport/with-private-mounts")
set(QUORIN_GSTREAMER_REGISTRY "${CMAKE_BINARY_DIR}/gstreamer-registry.bin")
set(QUORIN_MESA_SHADER_CACHE "${CMAKE_BINARY_DIR}/mesa-shader-cache")

# The tests' own code (the test programs, their probes and helper libraries: every target that
# tests/ defines) is compiled at -Og in every build type but Debug. It is near half of what the
# build compiles, and a test source is mostly Qt's headers and templates, whose -O2 optimisation
# costs about a tenth of the compile and saves nothing a test run notices; -Og compiles a test
# source a tenth faster again than -O1, for objects a twelfth larger. -O0 would make objects four
# times larger to link. The harness in testsupport/ keeps the build type's optimisation: its
# fixture server carries tens of megabytes within a test's deadlines. So do the libraries under
# test; quorin_sanitize restores it for the sanitized programs.
set(QUORIN_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-Og>")

include(QuorinMoc)

# quorin_add_test(<name> SOURCES ... [LIBS ...] [WRAPPER <command> ...] [ENVIRONMENT VAR=value ...]
#                  [XVFB] [PLAYER] [PARTS <part>: <function> ... [<part>: <function> ...] ...])
# Registers a Qt Test executable. WRAPPER runs between the isolation and the test (for example
# the private keychain daemon); ENVIRONMENT adds variables for this test only; XVFB runs it on a
# virtual X display and PLAYER marks a test that decodes video with a real media player (see
# quorin_register_test). PARTS runs the program as several tests, "<name>.<part>", each running the
# test functions listed after its part's name (every row of each), so that the concerns of a long
# program run side by side, each in a process of its own; a check, "<name>.parts", fails when a
# test function of the program is in no part, or in two, or a part names one the program lacks.
function(quorin_add_test name)
    cmake_parse_arguments(ARG "XVFB;PLAYER" "" "SOURCES;LIBS;WRAPPER;ENVIRONMENT;PARTS" ${ARGN})
    qt_add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test quorin_testsupport ${ARG_LIBS})
    quorin_use_test_headers(${name})
    quorin_trim_automoc(${name})
    quorin_register_target_test(${name})
endfunction()

# The Qt headers most Qt Test programs include, precompiled once (quorin_add_test_headers) and
# reused by every Qt Test program. Parsing them is two thirds of compiling a typical test. Kept to
# QtCore, QtNetwork and QtTest: larger sets (QtQuick, the whole of QtCore) cost more to load in
# every test than they save.
set(QUORIN_TEST_PRECOMPILED_HEADERS
    <QtTest/QTest> <QtTest/QSignalSpy>
    <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo>
    <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QProcess>
    <QtCore/QRegularExpression> <QtCore/QSettings> <QtCore/QTemporaryDir> <QtCore/QThread>
    <QtCore/QTimer> <QtCore/QUrl> <QtCore/QUuid>
    <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply>
    <algorithm> <functional> <memory> <optional> <vector>)

# GCC refuses a precompiled header made with other definitions of the macros its headers read, and
# Qt's test module defines the folder of each program as QT_TESTCASE_SOURCEDIR and
# QT_TESTCASE_BUILDDIR, which QtTest's headers read: one header would serve one folder. Only
# QFINDTESTDATA needs them, and no test looks for its data that way (the fixtures have their own
# paths, testsupport/FixturePaths.h), so the programs that share the header go without them.
set(QUORIN_TEST_HEADER_OPTIONS -UQT_TESTCASE_SOURCEDIR -UQT_TESTCASE_BUILDDIR -Winvalid-pch)

include(QuorinPrecompiledHeaders)

# quorin_add_test_headers() makes the target that owns the shared precompiled test headers, with
# the flags and definitions of a test program.
function(quorin_add_test_headers)
    quorin_add_precompiled_headers(quorin_test_headers HEADERS ${QUORIN_TEST_PRECOMPILED_HEADERS}
        LIBS Qt6::Test Qt6::Network Qt6::Gui OPTIONS ${QUORIN_TEST_HEADER_OPTIONS})
endfunction()

# quorin_use_test_headers(<target>) has a Qt Test program compile with the shared precompiled
# headers.
function(quorin_use_test_headers target)
    quorin_reuse_precompiled_headers(${target} FROM quorin_test_headers OPTIONS ${QUORIN_TEST_HEADER_OPTIONS})
    # A test's generated moc sources are small: they would spend longer loading the header than
    # compiling.
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp"
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# quorin_add_qml_test(<name> (QML_FILE <tst_*.qml> | QML_DIR <folder>) [SOURCES <setup.cpp> ...]
#                      [LIBS ...] [WRAPPER ...] [ENVIRONMENT ...] [XVFB] [PLAYER])
# Registers a Qt Quick Test executable that runs one tst_*.qml file, or every tst_*.qml under a
# folder. Without SOURCES it runs on the shared set-up, quorin::test::QmlTestSetup: the interface
# module "Quorin" linked in, the import path "qrc:/qt/qml", the real SettingsController under
# "Quorin.Controllers" and the set-up itself as "TestSetup" of "Quorin.Testing". A test that needs
# more controllers passes SOURCES with a subclass of QmlTestSetup named in its own
# QUICK_TEST_MAIN_WITH_SETUP(<name>, <subclass>). XVFB and PLAYER: see quorin_register_test.
#
# The main programs of testsupport/ that many tests share (QUORIN_SHARED_QML_TEST_MAINS) are
# compiled once: a test that runs on one of them (named in SOURCES, or QmlTestMain.cpp without
# SOURCES) links its library instead of compiling it again, and reads its name and QML source from
# quorin::test::qmlTestProgram (testsupport/QmlTestProgram.h), which is defined here for each test.
# Any other main program gets QUORIN_QML_TEST_NAME and QUICK_TEST_SOURCE_DIR as macros.
set(QUORIN_SHARED_QML_TEST_MAINS QmlTestMain ShellTestMain QuizPageTestMain SettingsPaneTestMain HomeTestMain
    SupportActionsTestMain PlayerTestMain PdfViewerTestMain)
function(quorin_add_qml_test name)
    cmake_parse_arguments(ARG "XVFB;PLAYER" "QML_DIR;QML_FILE" "SOURCES;LIBS;WRAPPER;ENVIRONMENT" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES "${PROJECT_SOURCE_DIR}/testsupport/QmlTestMain.cpp")
    endif()
    if(ARG_QML_FILE)
        set(tests "${ARG_QML_FILE}")
    else()
        set(tests "${ARG_QML_DIR}")
    endif()

    set(sources "")
    set(shared_mains "")
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(path "${source}" ABSOLUTE)
        get_filename_component(folder "${path}" DIRECTORY)
        get_filename_component(main "${path}" NAME_WE)
        if(folder STREQUAL "${PROJECT_SOURCE_DIR}/testsupport" AND main IN_LIST QUORIN_SHARED_QML_TEST_MAINS)
            list(APPEND shared_mains quorin_shared_${main})
        else()
            list(APPEND sources "${source}")
        endif()
    endforeach()

    # What the program is, for a shared main program; it includes nothing but its own small header.
    set(program "${CMAKE_CURRENT_BINARY_DIR}/${name}_program.cpp")
    file(CONFIGURE OUTPUT "${program}" CONTENT [[
// Written by quorin_add_qml_test (cmake/QuorinTesting.cmake).
#include "testsupport/QmlTestProgram.h"

const quorin::test::QmlTestProgram quorin::test::qmlTestProgram{"@name@", "@tests@", "@CMAKE_CURRENT_BINARY_DIR@"};
]] @ONLY)

    qt_add_executable(${name} ${sources} "${program}")
    target_compile_definitions(${name} PRIVATE QUORIN_QML_TEST_NAME="${name}")
    target_link_libraries(${name} PRIVATE ${shared_mains} Qt6::QuickTest Qt6::Quick quorin_testsupport
                          quorin_qmltestsupport ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE QUICK_TEST_SOURCE_DIR="${tests}")
    # A program with sources of its own (a set-up, a main program) compiles them with the shared
    # test headers; its small program file goes without.
    if(sources)
        quorin_use_test_headers(${name})
        set_source_files_properties("${program}" TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    quorin_trim_automoc(${name})
    set(ARG_PARTS "")
    quorin_register_target_test(${name})
endfunction()

# Registers the executable target <name> as the test of that name (or as its parts), with the
# WRAPPER, ENVIRONMENT, XVFB, PLAYER and PARTS arguments the calling function parsed into ARG_*.
macro(quorin_register_target_test name)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    set(flags "")
    if(ARG_XVFB)
        list(APPEND flags XVFB)
    endif()
    if(ARG_PLAYER)
        list(APPEND flags PLAYER)
    endif()
    if(ARG_PARTS)
        quorin_register_test_parts(${name} ${flags} WRAPPER ${ARG_WRAPPER} ENVIRONMENT ${ARG_ENVIRONMENT}
                                   PARTS ${ARG_PARTS})
    else()
        quorin_register_test(${name} $<TARGET_FILE:${name}> ${flags} WRAPPER ${ARG_WRAPPER}
                             ENVIRONMENT ${ARG_ENVIRONMENT})
    endif()
endmacro()

# Registers the Qt Test program <name> as one test a part (see quorin_add_test), and the check that
# the parts hold each of its test functions once. The parts' names are kept in the global property
# QUORIN_TEST_PARTS_<name>, where quorin_set_test_timeout finds them.
function(quorin_register_test_parts name)
    cmake_parse_arguments(ARG "XVFB;PLAYER" "" "WRAPPER;ENVIRONMENT;PARTS" ${ARGN})
    set(flags "")
    foreach(flag XVFB PLAYER)
        if(ARG_${flag})
            list(APPEND flags ${flag})
        endif()
    endforeach()
    set(part "")
    set(parts "")
    foreach(word IN LISTS ARG_PARTS)
        if(word MATCHES "^([A-Za-z0-9_-]+):$")
            set(part "${CMAKE_MATCH_1}")
            list(APPEND parts ${part})
            set(functions_${part} "")
        elseif(part STREQUAL "" OR NOT word MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
            message(FATAL_ERROR "quorin_add_test(${name}): PARTS lists \"<part>: <function> ...\", not \"${word}\"")
        else()
            list(APPEND functions_${part} ${word})
        endif()
    endforeach()
    set(tests "")
    set(layout "")
    foreach(part IN LISTS parts)
        if(NOT functions_${part})
            message(FATAL_ERROR "quorin_add_test(${name}): the part ${part} lists no test function")
        endif()
        quorin_register_test(${name}.${part} $<TARGET_FILE:${name}> ${functions_${part}} ${flags}
                             WRAPPER ${ARG_WRAPPER} ENVIRONMENT ${ARG_ENVIRONMENT})
        list(APPEND tests ${name}.${part})
        list(JOIN functions_${part} "," listed)
        string(APPEND layout "${part}=${listed} ")
    endforeach()
    set_property(GLOBAL PROPERTY QUORIN_TEST_PARTS_${name} ${tests})
    quorin_register_test(${name}.parts "${CMAKE_COMMAND}" "-DPROGRAM=$<TARGET_FILE:${name}>"
                         "-DPARTS=${layout}" -P "${PROJECT_SOURCE_DIR}/cmake/QuorinTestParts.cmake")
endfunction()

# Every test's time-out, scaled by QUORIN_TEST_TIMEOUT_SCALE: the instrumented builds
# (scripts/test-sanitizers) run the same tests several times slower.
set(QUORIN_TEST_TIMEOUT_SCALE 1 CACHE STRING "Factor applied to every test's time-out")
#
# Qt Test's own watchdog ends a test function after five minutes (QTEST_FUNCTION_TIMEOUT, in
# milliseconds). Qt 6.4's watchdog misses the end of a function or data row when the next one
# begins before its thread wakes, and then counts on from the earlier start: in a player test of
# many rows it ended a row that was waiting as it should, forty seconds in, five minutes after the
# program began. So it gets nineteen twentieths of the test's own time-out: ctest still ends a
# test that hangs, once the watchdog has printed where it stood. The sanitized builds' longest
# player functions need more than five minutes too.
# A program registered in parts (quorin_add_test's PARTS) gives each part the time-out.
function(quorin_set_test_timeout name seconds)
    get_property(parts GLOBAL PROPERTY QUORIN_TEST_PARTS_${name})
    if(parts)
        foreach(part IN LISTS parts)
            quorin_set_test_timeout(${part} ${seconds})
        endforeach()
        return()
    endif()
    math(EXPR scaled "${seconds} * ${QUORIN_TEST_TIMEOUT_SCALE}")
    math(EXPR watchdog_ms "${scaled} * 950")
    get_test_property(${name} ENVIRONMENT environment)
    if(NOT environment)
        set(environment "")
    endif()
    list(FILTER environment EXCLUDE REGEX "^QTEST_FUNCTION_TIMEOUT=")
    list(APPEND environment "QTEST_FUNCTION_TIMEOUT=${watchdog_ms}")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${scaled} ENVIRONMENT "${environment}")
endfunction()

# quorin_register_test(<name> <command> ... [XVFB] [PLAYER]) registers any command (a script, a
# program built elsewhere) with the same isolation. XVFB runs it under xvfb-run with the xcb
# platform: offscreen gives Qt Quick the software scene graph, where graphical effects draw
# nothing, so tests of effect pixels and screenshots need a real (Mesa) OpenGL scene graph. Such
# tests take turns on one lock, so parallel runs never race for a display number. PLAYER tests
# decode video through GStreamer with a real media player; each takes one of the player slots of
# the build folder's resource file (QUORIN_PLAYER_SLOTS, below), so that no more than that many
# run at once.
#
# Every test shares one GStreamer plugin registry, in the build folder. GStreamer keeps the list of
# what its installed plugins hold in the user's cache folder, and in the fresh one of an isolated
# test it loaded every plugin again to write it, which made each player test a second longer. The
# registry is no user state: GStreamer writes it whole under another name and renames it, and
# writes it again when a plugin changes.
#
# The XVFB tests share Mesa's cache of compiled shaders, in the build folder, with each other and
# with the screenshot runs: the software renderer compiles every shader with LLVM, and a fresh home
# starts with an empty cache (a screenshot run of three galleries spent a tenth of its processor
# time in LLVM with an empty cache, a thirtieth with a filled one). Mesa checks each entry it
# reads and writes them whole.
function(quorin_register_test name)
    cmake_parse_arguments(ARG "XVFB;PLAYER" "" "WRAPPER;ENVIRONMENT" ${ARGN})
    list(APPEND ARG_ENVIRONMENT "GST_REGISTRY_1_0=${QUORIN_GSTREAMER_REGISTRY}")
    set(display_wrapper "")
    if(ARG_XVFB)
        set(display_wrapper xvfb-run -a -s "-screen 0 1280x1024x24")
        list(APPEND ARG_ENVIRONMENT QUORIN_TEST_QPA_PLATFORM=xcb
             "MESA_SHADER_CACHE_DIR=${QUORIN_MESA_SHADER_CACHE}")
    endif()
    add_test(NAME ${name}
             COMMAND "${QUORIN_RUN_ISOLATED}" ${display_wrapper} ${ARG_WRAPPER} ${ARG_UNPARSED_ARGUMENTS})
    # The time-out only ends a hung run: on two busy cores the longest programs take over four
    # minutes.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    quorin_set_test_timeout(${name} 900)
    if(ARG_XVFB)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK quorin_xvfb)
    endif()
    if(ARG_PLAYER)
        # The player tests, a few at a time, are the longest chain of the run: they start first,
        # beside the rest, even in a build folder without the timings of an earlier run.
        set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS media_players:1 COST 500 LABELS player)
    endif()
endfunction()

# How many PLAYER tests run at once. Their programs mostly wait on lectures played in real time
# (a player test uses a core for a fifteenth of its run); too many pipelines decoding at once on
# two loaded cores starve each other's decoders, which then fail in ways that say nothing about the
# code under test. CTest reads the slots from the resource file written here, which the build
# folder's CTestTestfile.cmake names (CTEST_RESOURCE_SPEC_FILE), so a plain `ctest` in the build
# folder honours them; a test that needs a slot and is run with another resource file that has none
# fails at once, as "Insufficient resources".
set(QUORIN_PLAYER_SLOTS 6 CACHE STRING "How many tests with a real media player run at once")
if(NOT QUORIN_PLAYER_SLOTS MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "QUORIN_PLAYER_SLOTS is a count of one or more, not \"${QUORIN_PLAYER_SLOTS}\"")
endif()
set(CTEST_RESOURCE_SPEC_FILE "${CMAKE_BINARY_DIR}/ctest-resources.json")
file(CONFIGURE OUTPUT "${CTEST_RESOURCE_SPEC_FILE}" CONTENT [[
{
  "version": {"major": 1, "minor": 0},
  "local": [{"media_players": [{"id": "players", "slots": @QUORIN_PLAYER_SLOTS@}]}]
}
]] @ONLY)

# quorin_add_keychain_test(<name> SOURCES ... [LIBS ...] [ENVIRONMENT ...]) registers a Qt Test
# executable that runs against a private Secret Service (testsupport/with-secret-service): once
# with QUORIN_SECRET_SERVICE_PHASE=before-restart, then, after the keyring daemon restarted, once
# with QUORIN_SECRET_SERVICE_PHASE=after-restart.
set(QUORIN_SECRET_SERVICE_WRAPPER "${PROJECT_SOURCE_DIR}/testsupport/with-secret-service")
function(quorin_add_keychain_test name)
    quorin_add_test(${name} ${ARGN} WRAPPER "${QUORIN_SECRET_SERVICE_WRAPPER}")
endfunction()

# quorin_sanitize(<target>) builds a target, with the project sources compiled into it, under
# AddressSanitizer and UndefinedBehaviorSanitizer; register such a test with
# ENVIRONMENT ${QUORIN_SANITIZER_ENVIRONMENT}. QUORIN_HAVE_SANITIZERS tells whether the compiler can.
# Project sources that several sanitized programs need are built once, in an instrumented library
# of their own (quorin_sanitize on an OBJECT library, linked by those programs), rather than in
# each program.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=address,undefined")
set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=address,undefined")
check_cxx_source_compiles("int main() { return 0; }" QUORIN_HAVE_SANITIZERS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
set(QUORIN_SANITIZER_ENVIRONMENT
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
function(quorin_sanitize target)
    # The project sources a sanitized program carries are the code under test: they keep the
    # build type's optimisation, which is what shapes their timing and the races they can lose.
    get_target_property(options ${target} COMPILE_OPTIONS)
    list(REMOVE_ITEM options "${QUORIN_TEST_CODE_OPTIONS}")
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${options})
    # The shared precompiled test headers are made without sanitizers or debug information. Made
    # again under the sanitizers, such a header crashed GCC 12 in its optimisation of the sources.
    set_property(TARGET ${target} PROPERTY DISABLE_PRECOMPILE_HEADERS ON)
    # Line tables (-g1) name the files and lines of a report's stacks at a fraction of the cost
    # of full debug information.
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -g1)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
endfunction()
