# Makes JUCE 9 available to the build.
#
# By default JUCE comes from Debian's packages, fetched into .deps/juce by tools/setup/fetch-juce.sh
# (run here at configure time when missing). With -DJUCE_DIR=<checkout>, a JUCE 9 checkout is used
# instead: it is copied into the build folder and the project's JUCE patches are applied to the copy,
# never to the checkout itself.

set(MARROW_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_formats juce_audio_processors_headless juce_audio_processors
    juce_audio_plugin_client)

file(GLOB MARROW_JUCE_PATCHES ${PROJECT_SOURCE_DIR}/tools/setup/juce-patches/*.patch)
list(SORT MARROW_JUCE_PATCHES)

if(JUCE_DIR)
    if(NOT EXISTS "${JUCE_DIR}/extras/Build/CMake/JUCEUtils.cmake")
        message(FATAL_ERROR "JUCE_DIR=${JUCE_DIR} is not a JUCE checkout")
    endif()
    # Work on a copy of the checkout (without its history, examples and extra projects) so that the
    # patches never touch the user's checkout; the copy is then added as JUCE's own CMake project.
    set(copy "${CMAKE_BINARY_DIR}/juce-src")
    # The copy is redone when the checkout's version or commit, or a patch, changes.
    file(STRINGS "${JUCE_DIR}/modules/juce_core/juce_core.h" juce_version_line REGEX "^ *version: ")
    if(NOT juce_version_line MATCHES "version: +9\\.")
        message(FATAL_ERROR "JUCE_DIR=${JUCE_DIR} is not JUCE 9 (${juce_version_line})")
    endif()
    execute_process(COMMAND git -C "${JUCE_DIR}" rev-parse HEAD OUTPUT_VARIABLE juce_commit
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(stamp_text "${JUCE_DIR} ${juce_version_line} ${juce_commit}")
    foreach(p IN LISTS MARROW_JUCE_PATCHES)
        file(SHA256 "${p}" h)
        string(APPEND stamp_text " ${h}")
    endforeach()
    set(old_stamp "")
    if(EXISTS "${copy}/.marrow-stamp")
        file(READ "${copy}/.marrow-stamp" old_stamp)
    endif()
    if(NOT old_stamp STREQUAL stamp_text)
        file(REMOVE_RECURSE "${copy}")
        file(MAKE_DIRECTORY "${copy}/extras")
        file(GLOB top_entries LIST_DIRECTORIES true "${JUCE_DIR}/*")
        foreach(e IN LISTS top_entries)
            get_filename_component(n "${e}" NAME)
            if(NOT n MATCHES "^(\\.git|examples|extras)$")
                file(COPY "${e}" DESTINATION "${copy}")
            endif()
        endforeach()
        file(COPY "${JUCE_DIR}/extras/Build" DESTINATION "${copy}/extras")
        foreach(p IN LISTS MARROW_JUCE_PATCHES)
            execute_process(COMMAND patch -d "${copy}/modules" -p1 --forward --batch --quiet --fuzz=0
                                    --no-backup-if-mismatch -i "${p}"
                            RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0)
                message(FATAL_ERROR "JUCE patch ${p} does not apply to ${JUCE_DIR}")
            endif()
        endforeach()
        file(WRITE "${copy}/.marrow-stamp" "${stamp_text}")
    endif()
    add_subdirectory("${copy}" juce-build)
    set(JUCE_CMAKE_DIR "${copy}/extras/Build/CMake")
else()
    set(MARROW_JUCE_ROOT "${PROJECT_SOURCE_DIR}/.deps/juce")
    # The fetch script is idempotent: it returns at once when the folder matches the patches.
    execute_process(COMMAND "${PROJECT_SOURCE_DIR}/tools/setup/fetch-juce.sh" "${MARROW_JUCE_ROOT}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Could not fetch JUCE 9 (tools/setup/fetch-juce.sh)")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MARROW_JUCE_PATCHES}
                 "${MARROW_JUCE_ROOT}/.stamp")
    add_executable(juce::juceaide IMPORTED)
    set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${MARROW_JUCE_ROOT}/bin/juceaide")
    set(JUCE_MODULES_DIR "${MARROW_JUCE_ROOT}/modules" CACHE INTERNAL "The path to JUCE modules")
    set(JUCE_CMAKE_DIR "${MARROW_JUCE_ROOT}/cmake")
endif()

include("${JUCE_CMAKE_DIR}/JUCEModuleSupport.cmake")
include("${JUCE_CMAKE_DIR}/JUCEUtils.cmake")
foreach(m IN LISTS MARROW_JUCE_MODULES)
    if(NOT TARGET juce::${m})
        juce_add_module("${JUCE_MODULES_DIR}/${m}" ALIAS_NAMESPACE juce)
    endif()
endforeach()
