# The compiler's warnings stay on, and a warning in the project's own sources fails the build, so
# that none gathers unseen among the build's output. Only files of the source tree take -Werror:
# what the build generates (moc, the QML cache, resources, type registrations) is Qt's code and
# keeps its warnings as warnings, and Qt's own headers are system headers, which warn about nothing.
option(QUORIN_WARNINGS_AS_ERRORS "Fail the build on a compiler warning in the project's own sources" ON)

set(QUORIN_WARNING_OPTIONS -Wall -Wextra -Wpedantic)

# Every target made below a folder, its subfolders' included.
function(_quorin_targets_below directory out)
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        _quorin_targets_below("${subdirectory}" below)
        list(APPEND targets ${below})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The C++ files of the source tree that a target compiles, as absolute paths.
function(_quorin_own_sources target out)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(own "")
    foreach(source IN LISTS sources)
        if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
            continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
        # A build folder may lie inside the source tree: what is in it was generated.
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE inside)
        if(inside AND NOT generated AND EXISTS "${path}")
            list(APPEND own "${path}")
        endif()
    endforeach()
    set(${out} ${own} PARENT_SCOPE)
endfunction()

# quorin_fail_on_own_warnings(): called once, after every folder has made its targets. Each C++
# file of the source tree gets -Werror in the folder of every target that compiles it.
function(quorin_fail_on_own_warnings)
    if(NOT QUORIN_WARNINGS_AS_ERRORS)
        return()
    endif()
    _quorin_targets_below("${PROJECT_SOURCE_DIR}" targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        _quorin_own_sources(${target} sources)
        foreach(source IN LISTS sources)
            get_property(options SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)
            if(NOT "-Werror" IN_LIST options)
                set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Werror)
            endif()
        endforeach()
    endforeach()
endfunction()
