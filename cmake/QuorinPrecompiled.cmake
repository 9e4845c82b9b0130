# Precompiled headers. Most of the time spent compiling one of our sources goes into parsing the
# same Qt and standard headers again; the target quorin_pch parses them once, and the layers, the
# test harness and every test reuse what it made (REUSE_FROM) instead of parsing them themselves.
#
# GCC takes a precompiled header only where every macro defined when it was made is defined the
# same way, and where no macro it reads is defined on top. So quorin_pch defines no more than
# every user defines (the Qt modules of the app layer, which every layer and test links, and the
# project's own definitions), and it leaves out the headers that read macros set per target or
# per folder: QtTest (QT_TESTCASE_SOURCEDIR, set for each source folder) and QtQuickTest
# (QUICK_TEST_SOURCE_DIR). Where a target breaks either rule, GCC warns "-Winvalid-pch" and
# compiles without it: the same program, only slower.
#
# With ccache as the compiler launcher the precompiled header and its users are cached as well
# (ccache needs sloppiness = pch_defines,time_macros).

# The list is short on purpose: GCC instantiates the templates that a header's inline functions use
# in every source that includes it, precompiled or not, so a header here costs each user that would
# not have included it. It holds what most sources include anyway: the common Qt Core classes and
# the Qt Gui and Qt Network headers that <QTest> brings into every test.
set(QUORIN_PRECOMPILED_HEADERS
    <algorithm> <atomic> <chrono> <functional> <memory> <optional> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDebug> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QList> <QMap> <QMetaObject> <QMetaType> <QObject> <QPointer>
    <QRegularExpression> <QSettings> <QSharedPointer> <QString> <QStringList> <QTemporaryDir> <QThread>
    <QTimer> <QUrl> <QUuid> <QVariant>
    <QtCore/qabstractitemmodel.h> <QtCore/qcborarray.h> <QtCore/qcbormap.h> <QtCore/qcborvalue.h>
    <QtCore/qeventloop.h> <QtCore/qtestsupport_core.h>
    <QtGui/qcolor.h> <QtGui/qevent.h> <QtGui/qguiapplication.h> <QtGui/qicon.h> <QtGui/qimage.h>
    <QtGui/qkeysequence.h> <QtGui/qpixmap.h> <QtGui/qpointingdevice.h> <QtGui/qregion.h>
    <QtGui/qtestsupport_gui.h> <QtGui/qvector2d.h> <QtGui/qvector3d.h> <QtGui/qvector4d.h> <QtGui/qwindow.h>
    <QtNetwork/QHostAddress> <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkCookie>
    <QtNetwork/QNetworkReply>)

# quorin_add_precompiled_headers(<name> [LIBS ...]) adds a target that makes the precompiled
# header; nothing links it. Build options of its users that change what the headers see or how
# they compile (sanitizers, -pthread) go on it as well: LIBS adds the ones of those libraries.
function(quorin_add_precompiled_headers name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    set(stub "${CMAKE_BINARY_DIR}/quorin_pch/${name}.cpp")
    file(CONFIGURE OUTPUT "${stub}" CONTENT "// The source of ${name}, which only makes the precompiled header.\n")
    add_library(${name} OBJECT "${stub}")
    target_link_libraries(${name} PRIVATE Qt6::Core Qt6::Gui Qt6::Network Qt6::Qml Qt6::Quick ${ARG_LIBS})
    target_precompile_headers(${name} PRIVATE ${QUORIN_PRECOMPILED_HEADERS})
endfunction()
quorin_add_precompiled_headers(quorin_pch)

# quorin_use_precompiled_headers(<target> ... [FROM <pch target>]) has each target reuse a
# precompiled header (quorin_pch by default).
function(quorin_use_precompiled_headers)
    cmake_parse_arguments(ARG "" "FROM" "" ${ARGN})
    if(NOT ARG_FROM)
        set(ARG_FROM quorin_pch)
    endif()
    foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
        # A target reuses one precompiled header; this replaces the one it had.
        set_property(TARGET ${target} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${ARG_FROM})
        add_dependencies(${target} ${ARG_FROM})
    endforeach()
endfunction()
