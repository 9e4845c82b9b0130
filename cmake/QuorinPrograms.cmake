# Every program of the tests, the sample platform and the benchmarks is built by CI.
include_guard(GLOBAL)

# Whether a target, or a folder above it, is left out of the default build.
function(_quorin_left_out_of_all target out)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    get_target_property(directory ${target} SOURCE_DIR)
    # Paths compare as paths: the checkout's may hold "+", "." or other characters a regular
    # expression would read as its own.
    while(NOT excluded)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${directory}" NORMALIZE inside)
        cmake_path(COMPARE "${directory}" EQUAL "${PROJECT_SOURCE_DIR}" at_top)
        if(NOT inside OR at_top)
            break()
        endif()
        get_property(excluded DIRECTORY "${directory}" PROPERTY EXCLUDE_FROM_ALL)
        get_filename_component(directory "${directory}" DIRECTORY)
    endwhile()
    set(${out} ${excluded} PARENT_SCOPE)
endfunction()

# quorin_check_every_program_built(<folder>...): called once every folder has made its targets.
# CI builds the default target, then quorin_benchmarks; a program under the given folders that
# neither builds fails the configuration, so a program that no longer compiles cannot go unseen.
function(quorin_check_every_program_built)
    set(gathered "")
    if(TARGET quorin_benchmarks)
        get_target_property(gathered quorin_benchmarks MANUALLY_ADDED_DEPENDENCIES)
    endif()
    foreach(folder IN LISTS ARGN)
        _quorin_targets_below("${PROJECT_SOURCE_DIR}/${folder}" targets)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(NOT type STREQUAL "EXECUTABLE")
                continue()
            endif()
            _quorin_left_out_of_all(${target} excluded)
            if(excluded AND NOT target IN_LIST gathered)
                message(FATAL_ERROR "The program ${target} (${folder}/) is built by neither the default "
                                    "target nor quorin_benchmarks, so CI would never compile it.")
            endif()
        endforeach()
    endforeach()
endfunction()
