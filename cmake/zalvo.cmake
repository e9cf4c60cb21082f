# Small helpers so that each component's CMakeLists.txt is one call per target, and a plugin's
# is one call.
#
# The build tree is laid out as an installed system:
#   bin/  executables          lib/  shared libraries
#   plugins/NAME/NAME.so and the plugin's data files
#   demo/plugins/NAME/  the files a plugin lays into the demo home (scripts/run-demo.sh)
# RPATHs are $ORIGIN-relative, so the tree runs as it stands and after `cmake --install`,
# which lays the same tree out in PREFIX/lib/zalvo (ZALVO_INSTALL_DIR); the commands are
# linked into PREFIX/bin and the example home lies in PREFIX/share/zalvo/demo.
#
# Every helper stops the configuration with an error on an argument it does not know, on a
# keyword given without a value and on a required argument left out.

include(GNUInstallDirs)
include(GoogleTest)

set(ZALVO_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(ZALVO_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
set(ZALVO_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)
set(ZALVO_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
set(ZALVO_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
set(ZALVO_INSTALL_DIR lib/zalvo)
# Qt wants a private runtime folder; machines without a login session (CI, containers) have
# none, so the tests get one of their own in the build tree.
set(ZALVO_RUNTIME_DIR ${CMAKE_BINARY_DIR}/xdg-runtime)
file(MAKE_DIRECTORY ${ZALVO_RUNTIME_DIR})
file(CHMOD ${ZALVO_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

add_library(zalvo_options INTERFACE)
target_compile_options(zalvo_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual)
# g++ 12 reports string concatenations inlined at -O2 as overlapping copies (-Wrestrict),
# a false positive fixed in g++ 13.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(zalvo_options INTERFACE -Wno-restrict)
endif()
if(ZALVO_WERROR)
    target_compile_options(zalvo_options INTERFACE -Werror)
endif()
if(ZALVO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # The sanitizers' metadata gives each program and library some 300,000 relative
    # relocations; packed into one compact table, the loader applies them faster at every
    # start and the package tools (objdump, dpkg-shlibdeps, lintian) read them in moments.
    include(CheckLinkerFlag)
    check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" ZALVO_HAVE_PACKED_RELOCS)
    if(ZALVO_HAVE_PACKED_RELOCS)
        add_link_options("LINKER:-z,pack-relative-relocs")
    endif()
endif()
# A fuzz build instruments every library for coverage and the sanitizers, so that the fuzz
# targets link the libraries as they are built rather than compiling their sources again.
if(ZALVO_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# zalvo_parse_arguments(<function> <options> <one-value keywords> <multi-value keywords>
#                       <required keywords> ${ARGN})
# cmake_parse_arguments with prefix A that stops with an error naming `function` on an
# unknown argument, a keyword without a value, or a required keyword left out. Lists are
# given as ";"-separated strings ("" for none).
macro(zalvo_parse_arguments function options one multi required)
    cmake_parse_arguments(A "${options}" "${one}" "${multi}" ${ARGN})
    if(DEFINED A_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${function}: unknown argument(s): ${A_UNPARSED_ARGUMENTS}")
    endif()
    if(DEFINED A_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "${function}: no value given for ${A_KEYWORDS_MISSING_VALUES}")
    endif()
    # A misspelt keyword after a list keyword would pass as one of the list's values.
    foreach(_zalvo_keyword IN ITEMS ${multi})
        foreach(_zalvo_value IN LISTS A_${_zalvo_keyword})
            if(_zalvo_value MATCHES "^[A-Z][A-Z0-9_]+$"
               AND NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_zalvo_value})
                message(FATAL_ERROR "${function}: unknown argument ${_zalvo_value}")
            endif()
        endforeach()
    endforeach()
    foreach(_zalvo_keyword IN ITEMS ${required})
        if(NOT DEFINED A_${_zalvo_keyword})
            message(FATAL_ERROR "${function}: ${_zalvo_keyword} is required")
        endif()
    endforeach()
endmacro()

# Sets output folder and RPATH of a target whose file lies in `folder` of the tree.
function(_zalvo_place target folder rpath)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${folder}
        RUNTIME_OUTPUT_DIRECTORY ${folder}
        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive
        BUILD_RPATH "${rpath}"
        INSTALL_RPATH "${rpath}"
        CXX_VISIBILITY_PRESET default)
endfunction()

# zalvo_library(NAME <target> [OUTPUT_NAME n] [STATIC] SOURCES ... [PUBLIC_DEPS ...]
#               [PRIVATE_DEPS ...] [INCLUDE <dir>])
# A shared library in lib/ (STATIC: a static archive linked into its users). Its headers are
# in INCLUDE, by default the folder's include/.
function(zalvo_library)
    zalvo_parse_arguments(zalvo_library "STATIC" "NAME;OUTPUT_NAME;INCLUDE"
                          "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" "NAME;SOURCES" ${ARGN})
    if(A_STATIC)
        add_library(${A_NAME} STATIC ${A_SOURCES})
        set_target_properties(${A_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    else()
        add_library(${A_NAME} SHARED ${A_SOURCES})
    endif()
    if(A_OUTPUT_NAME)
        set_target_properties(${A_NAME} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
    endif()
    if(NOT A_INCLUDE)
        set(A_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    endif()
    target_include_directories(${A_NAME} PUBLIC ${A_INCLUDE})
    target_link_libraries(${A_NAME} PUBLIC ${A_PUBLIC_DEPS} PRIVATE zalvo_options ${A_PRIVATE_DEPS})
    _zalvo_place(${A_NAME} ${ZALVO_LIB_DIR} "$ORIGIN")
    if(NOT A_STATIC)
        install(TARGETS ${A_NAME} LIBRARY DESTINATION ${ZALVO_INSTALL_DIR}/lib)
    endif()
endfunction()

# zalvo_plugin(NAME <Name> SOURCES ... [DEPS ...] [DATA ...] [DEMO ...] [TESTS ...]
#              [WINDOW_TESTS ...] [TEST_FIXTURE])
# Everything a plugin needs, from its folder:
#   <name>-module  an object library of SOURCES (the plugin's classes, module state and
#                  window), with the folder as include path, linking the plugin kit
#                  (zalvo-plugin) and DEPS (e.g. brisel, zalvo-ui);
#   <Name>         the loadable library plugins/<Name>/<Name>.so made of the module;
#   DATA           files laid beside the library (copied only when missing there, so
#                  settings a run changed are kept) and installed with it;
#   DEMO           files (or folders) the demo home gets in plugins/<Name>/ in place of the
#                  DATA files of the same name (a demo settings file);
#   TESTS          the test program <name>_tests (label <name>) of the module and a loaded
#                  copy of the built plugin (zalvo-host-testing);
#   WINDOW_TESTS   the window-test program <name>_window_tests, the same with a
#                  QApplication on Qt's offscreen platform and zalvo-ui-testing.
#   TEST_FIXTURE   a plugin that only tests load: not installed, and not among the plugins
#                  the end-to-end tests are built after (ZALVO_PLUGINS).
# <name> is <Name> in lower case.
function(zalvo_plugin)
    zalvo_parse_arguments(zalvo_plugin "TEST_FIXTURE" "NAME"
                          "SOURCES;DEPS;DATA;DEMO;TESTS;WINDOW_TESTS" "NAME;SOURCES" ${ARGN})
    string(TOLOWER ${A_NAME} name)
    set(module ${name}-module)
    add_library(${module} OBJECT ${A_SOURCES})
    set_target_properties(${module} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${module} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${module} PUBLIC zalvo-plugin ${A_DEPS} PRIVATE zalvo_options)
    # Checked once every target exists: a plugin may be defined before the one it names. A
    # deferred call reads its arguments when it runs, so the values are written into it now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL \
        _zalvo_check_plugin_deps [[${A_NAME}]] [[${CMAKE_CURRENT_SOURCE_DIR}]] ${A_DEPS})")

    add_library(${A_NAME} SHARED)
    set_target_properties(${A_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${A_NAME})
    target_link_libraries(${A_NAME} PRIVATE ${module} zalvo_options)
    # Plugins create library classes through the registry, and a library registers its
    # classes when it is loaded: a library the plugin references no symbol of must still be
    # loaded with it.
    target_link_options(${A_NAME} PRIVATE "LINKER:--no-as-needed")
    _zalvo_place(${A_NAME} ${ZALVO_PLUGIN_DIR}/${A_NAME} "$ORIGIN/../../lib")
    if(NOT A_TEST_FIXTURE)
        install(TARGETS ${A_NAME} LIBRARY DESTINATION ${ZALVO_INSTALL_DIR}/plugins/${A_NAME})
        set_property(GLOBAL APPEND PROPERTY ZALVO_PLUGINS ${A_NAME})
    endif()

    foreach(file IN LISTS A_DATA)
        get_filename_component(base ${file} NAME)
        # Data files are copied only when missing, so settings a run changed are kept.
        add_custom_command(TARGET ${A_NAME} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR}/${file}
                    -DDST=${ZALVO_PLUGIN_DIR}/${A_NAME}/${base}
                    -P ${PROJECT_SOURCE_DIR}/cmake/copy_if_missing.cmake)
        install(FILES ${file} DESTINATION ${ZALVO_INSTALL_DIR}/plugins/${A_NAME})
    endforeach()
    foreach(file IN LISTS A_DEMO)
        get_filename_component(base ${file} NAME)
        set(source ${CMAKE_CURRENT_SOURCE_DIR}/${file})
        set(target ${ZALVO_DEMO_DIR}/plugins/${A_NAME}/${base})
        if(IS_DIRECTORY ${source})
            add_custom_command(TARGET ${A_NAME} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E copy_directory ${source} ${target})
            install(DIRECTORY ${file} DESTINATION share/zalvo/demo/plugins/${A_NAME})
        elseif(EXISTS ${source})
            add_custom_command(TARGET ${A_NAME} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${target})
            install(FILES ${file} DESTINATION share/zalvo/demo/plugins/${A_NAME})
        else()
            message(FATAL_ERROR "zalvo_plugin(${A_NAME}): DEMO ${file} does not exist")
        endif()
    endforeach()

    if(A_TESTS)
        zalvo_test(NAME ${name}_tests LABEL ${name}
            SOURCES ${A_TESTS}
            DEPS ${module} zalvo-host-testing)
    endif()
    if(A_WINDOW_TESTS)
        zalvo_test(NAME ${name}_window_tests LABEL ${name} WINDOW
            SOURCES ${A_WINDOW_TESTS}
            DEPS ${module} zalvo-host-testing)
    endif()
    # The tests load a copy of the built plugin.
    foreach(tests ${name}_tests ${name}_window_tests)
        if(TARGET ${tests})
            add_dependencies(${tests} ${A_NAME})
        endif()
    endforeach()
endfunction()

# A plugin builds on the kit, the settings library and the platform libraries, never on the
# server or on another plugin: a DEPS entry that is a target of platform/server or of another
# plugin's folder stops the configuration.
function(_zalvo_check_plugin_deps name folder)
    foreach(dep IN LISTS ARGN)
        if(NOT TARGET ${dep})
            continue()
        endif()
        get_target_property(dep_folder ${dep} SOURCE_DIR)
        file(RELATIVE_PATH dep_folder ${CMAKE_SOURCE_DIR} ${dep_folder})
        if(dep_folder MATCHES "^platform/server(/|$)")
            message(FATAL_ERROR "zalvo_plugin(${name}): DEPS ${dep} is the server's; a plugin "
                                "reaches the server only through host/")
        endif()
        if(dep_folder MATCHES "^plugins/" AND NOT "${CMAKE_SOURCE_DIR}/${dep_folder}" STREQUAL
                                              "${folder}")
            message(FATAL_ERROR "zalvo_plugin(${name}): DEPS ${dep} belongs to another plugin "
                                "(${dep_folder})")
        endif()
    endforeach()
endfunction()

# zalvo_executable(NAME <target> SOURCES ... [DEPS ...])  — an executable in bin/.
function(zalvo_executable)
    zalvo_parse_arguments(zalvo_executable "" "NAME" "SOURCES;DEPS" "NAME;SOURCES" ${ARGN})
    add_executable(${A_NAME} ${A_SOURCES})
    target_link_libraries(${A_NAME} PRIVATE zalvo_options ${A_DEPS})
    _zalvo_place(${A_NAME} ${ZALVO_BIN_DIR} "$ORIGIN/../lib")
    install(TARGETS ${A_NAME} RUNTIME DESTINATION ${ZALVO_INSTALL_DIR}/bin)
endfunction()

# zalvo_test(NAME <target> LABEL <component> SOURCES ... [DEPS ...] [WINDOW] [ISOLATED]
#            [TIMEOUT seconds])
# One GoogleTest executable per component; every test links zalvo-test-support
# (platform/testing.h). Each suite is registered with CTest as <target>.<Suite> and runs its
# cases in one process: most cases take less time than starting a sanitized program does.
# ISOLATED: each test case is registered on its own and runs in a process of its own (for
# cases that start windows beside a server in the test process). A run with a skipped case
# and no failed one ends with status 77: CTest reports it as skipped. WINDOW: a window-test program, whose main
# makes a QApplication (offscreen unless QT_QPA_PLATFORM says otherwise), linking
# zalvo-ui-testing. Nothing is made when the tests are not built.
function(zalvo_test)
    zalvo_parse_arguments(zalvo_test "WINDOW;ISOLATED" "NAME;LABEL;TIMEOUT" "SOURCES;DEPS"
                          "NAME;LABEL;SOURCES" ${ARGN})
    if(NOT ZALVO_TESTS)
        return()
    endif()
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 120)
    endif()
    add_executable(${A_NAME} ${A_SOURCES}
                   ${PROJECT_SOURCE_DIR}/platform/runtime/testing/src/skip_status.cpp)
    if(A_WINDOW)
        # Its main comes before gtest_main's in the link.
        target_link_libraries(${A_NAME} PRIVATE zalvo-ui-test-main zalvo-ui-testing)
    endif()
    target_link_libraries(${A_NAME} PRIVATE zalvo_options zalvo-test-support ${A_DEPS} GTest::gmock
                          GTest::gtest_main)
    target_compile_definitions(${A_NAME} PRIVATE
        ZALVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
        ZALVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    _zalvo_place(${A_NAME} ${ZALVO_TEST_DIR} "$ORIGIN/../lib")
    set(environment "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${ZALVO_RUNTIME_DIR}")
    if(A_ISOLATED)
        gtest_discover_tests(${A_NAME}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${environment}")
        return()
    endif()
    # The suites are listed when ctest runs, from the executable as built.
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_suites_include.cmake)
    file(CONFIGURE OUTPUT ${include_file} CONTENT "set(CMAKE_EXE [==[${CMAKE_COMMAND}]==])
set(NAME [==[${A_NAME}]==])
set(EXECUTABLE [==[${ZALVO_TEST_DIR}/${A_NAME}]==])
set(WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(CTEST_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_suites.cmake]==])
set(INCLUDE_FILE [==[${include_file}]==])
set(LABEL [==[${A_LABEL}]==])
set(TIMEOUT ${A_TIMEOUT})
set(ENVIRONMENT [==[${environment}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake]==])
" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
