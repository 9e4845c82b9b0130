# moc for programs that need little of AUTOMOC.
include_guard(GLOBAL)

# quorin_trim_automoc(<target>) spares a program AUTOMOC's automatic step where it needs no more
# than moc's plain run on each of its sources. It looks once the folder has given the program all
# its sources. The automatic step starts CMake, scans every source and then compiles a
# mocs_compilation.cpp, which for a test program holds nothing: about half a second of processor
# time for each program, beside moc's own run.
# - A program with nothing for moc (no source, and no header beside one, declares a class or
#   namespace with meta-object data or includes moc's output) goes without moc.
# - A program whose only meta-object classes are in sources that include their own "<name>.moc"
#   has moc run on each such source as AUTOMOC would run it (the program's include folders and
#   definitions, the compiler's predefined macros, the headers it reads as dependencies).
# Anything else (a header for moc, moc_*.cpp, a plugin's metadata, a source made during the build)
# keeps AUTOMOC.
function(quorin_trim_automoc target)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _quorin_trim_automoc [[${target}]])")
endfunction()

function(_quorin_trim_automoc target)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(moc_sources "")
    foreach(source IN LISTS sources)
        get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
        get_filename_component(stem "${path}" NAME_WE)
        get_filename_component(folder "${path}" DIRECTORY)
        set(read "${path}")
        if(path MATCHES "\\.(c|cc|cpp|cxx|C|c\\+\\+)$")
            # AUTOMOC also reads the header beside a source.
            file(GLOB beside LIST_DIRECTORIES false "${folder}/${stem}.h*" "${folder}/${stem}.H*")
            list(APPEND read ${beside})
        elseif(NOT path MATCHES "\\.(h|hh|hpp|hxx|H|h\\+\\+)$")
            continue()
        endif()
        foreach(file IN LISTS read)
            if(NOT EXISTS "${file}")
                return() # made during the build: only AUTOMOC can read it
            endif()
            file(READ "${file}" text)
            if(NOT text MATCHES "Q_OBJECT|Q_GADGET|Q_NAMESPACE|Q_PLUGIN_METADATA|[.]moc\"|moc_|ui_")
                continue()
            endif()
            string(REGEX MATCH "#include \"([^\"/]*)[.]moc\"" own_moc "${text}")
            if(NOT file STREQUAL path OR NOT CMAKE_MATCH_1 STREQUAL stem OR text MATCHES "Q_PLUGIN_METADATA|moc_|ui_")
                return()
            endif()
            list(APPEND moc_sources "${path}")
        endforeach()
    endforeach()
    set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
    if(moc_sources)
        _quorin_moc_sources(${target} ${moc_sources})
    endif()
endfunction()

# The compiler's predefined macros, which moc reads before a source, as AUTOMOC has it do. Listed
# once a configure, and written only when they change, so a new configure does not run moc again.
function(_quorin_moc_predefs out)
    set(file "${CMAKE_BINARY_DIR}/moc_predefs.h")
    set(${out} "${file}" PARENT_SCOPE)
    get_property(listed GLOBAL PROPERTY _QUORIN_MOC_PREDEFS_LISTED)
    if(listed)
        return()
    endif()
    set_property(GLOBAL PROPERTY _QUORIN_MOC_PREDEFS_LISTED TRUE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER_PREDEFINES_COMMAND} OUTPUT_VARIABLE predefs
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "The compiler's predefined macros could not be listed for moc")
    endif()
    set(written "")
    if(EXISTS "${file}")
        file(READ "${file}" written)
    endif()
    if(NOT written STREQUAL predefs)
        file(WRITE "${file}" "${predefs}")
    endif()
endfunction()

function(_quorin_moc_sources target)
    _quorin_moc_predefs(predefs)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(moc_dir "${binary_dir}/${target}_moc")
    # Each folder once, as AUTOMOC gives them: none of the compiler's own, and not moc's output
    # folder, where moc would find the output it is to write as a header the source includes.
    set(skipped "")
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES moc_dir)
        string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" dir "${dir}")
        list(APPEND skipped "${dir}")
    endforeach()
    list(JOIN skipped "|" skipped)
    set(includes "$<FILTER:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>>,EXCLUDE,^(${skipped})$>")
    set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    foreach(path IN LISTS ARGN)
        get_filename_component(stem "${path}" NAME_WE)
        set(output "${moc_dir}/${stem}.moc")
        add_custom_command(OUTPUT "${output}"
            COMMAND Qt6::moc "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
                    "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>" --include "${predefs}"
                    --output-dep-file --dep-file-path "${output}.d" -o "${output}" "${path}"
            DEPENDS "${path}" "${predefs}" Qt6::moc
            DEPFILE "${output}.d"
            COMMENT "moc ${stem} for ${target}" COMMAND_EXPAND_LISTS VERBATIM)
        target_sources(${target} PRIVATE "${output}")
    endforeach()
    target_include_directories(${target} PRIVATE "${moc_dir}")
endfunction()
