# Precompiled headers that many targets share: one target makes them, the others reuse them with
# CMake's REUSE_FROM. GCC takes a reused header only where the compile matches the one that made
# it: the same options, and every definition it was made with defined alike. -Winvalid-pch says
# so when GCC cannot use one, which it otherwise passes over in silence.
include_guard(GLOBAL)

# quorin_add_precompiled_headers(<target> HEADERS <header> ... [LIBS <library> ...]
#                                [OPTIONS <option> ...])
# makes <target>, which compiles nothing of its own: it links LIBS and compiles with OPTIONS, as the
# targets that reuse its headers must.
function(quorin_add_precompiled_headers target)
    cmake_parse_arguments(ARG "" "" "HEADERS;LIBS;OPTIONS" ${ARGN})
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
    file(CONFIGURE OUTPUT "${source}"
         CONTENT "// Written by quorin_add_precompiled_headers (cmake/QuorinPrecompiledHeaders.cmake).\n")
    add_library(${target} OBJECT "${source}")
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# quorin_reuse_precompiled_headers(<target> FROM <owner> [OPTIONS <option> ...]) has <target>
# compile with the headers of <owner>, adding the OPTIONS <owner> was made with.
function(quorin_reuse_precompiled_headers target)
    cmake_parse_arguments(ARG "" "FROM" "OPTIONS" ${ARGN})
    target_precompile_headers(${target} REUSE_FROM ${ARG_FROM})
    target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
endfunction()
