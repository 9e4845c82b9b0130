include_guard(GLOBAL)
include(QuorinPrecompiledHeaders)

# The Qt Core and Qt Network headers that most sources of the libraries include, precompiled once
# (quorin_add_library_headers) and reused by every library of the client, the sample platform and
# the harness: parsing them was about half of compiling a typical source of those. No header in it
# reads the QT_<module>_LIB macros by which the libraries' definitions differ, so one header serves
# them all. Every user compiles with -pthread: libsecret's flags bring it to net, and GCC refuses a
# header made without the _REENTRANT it defines (with glibc that macro changes nothing else). Only
# the main build and the ThreadSanitizer build (tests/tsan) make the header; the fuzz build
# compiles without.
set(QUORIN_LIBRARY_PRECOMPILED_HEADERS
    <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo>
    <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QObject> <QtCore/QPointer>
    <QtCore/QRegularExpression> <QtCore/QSettings> <QtCore/QTimer> <QtCore/QUrl> <QtCore/QUrlQuery>
    <QtCore/QVariant>
    <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply> <QtNetwork/QNetworkRequest>
    <algorithm> <functional> <memory> <optional> <vector>)
set(QUORIN_LIBRARY_HEADER_OPTIONS -Winvalid-pch -pthread)

function(quorin_add_library_headers)
    quorin_add_precompiled_headers(quorin_library_headers HEADERS ${QUORIN_LIBRARY_PRECOMPILED_HEADERS}
        LIBS Qt6::Core Qt6::Network OPTIONS ${QUORIN_LIBRARY_HEADER_OPTIONS})
endfunction()

# quorin_use_library_headers(<target>) has a library compile with the shared precompiled headers,
# where the build made them.
function(quorin_use_library_headers target)
    if(TARGET quorin_library_headers)
        quorin_reuse_precompiled_headers(${target} FROM quorin_library_headers
            OPTIONS ${QUORIN_LIBRARY_HEADER_OPTIONS})
    endif()
endfunction()
