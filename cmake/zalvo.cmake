# Small helpers so that each component's CMakeLists.txt is one call per target.
#
# The build tree is laid out as an installed system:
#   bin/  executables          lib/  shared libraries
#   plugins/NAME/NAME.so and the plugin's data files
# RPATHs are $ORIGIN-relative, so the tree runs as it stands and after `cmake --install`.

include(GNUInstallDirs)
include(GoogleTest)

set(ZALVO_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(ZALVO_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
set(ZALVO_PLUGIN_DIR ${CMAKE_BINARY_DIR}/plugins)
set(ZALVO_TEST_DIR ${CMAKE_BINARY_DIR}/tests)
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
endif()

# Sets output folder and RPATH of a target whose file lies in `subdir` of the tree.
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
# A shared library in lib/ (STATIC: a static archive linked into its users).
function(zalvo_library)
    cmake_parse_arguments(A "STATIC" "NAME;OUTPUT_NAME;INCLUDE" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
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
        install(TARGETS ${A_NAME} LIBRARY DESTINATION lib)
    endif()
endfunction()

# zalvo_plugin(NAME <Name> SOURCES ... [DEPS ...] [DATA files...])
# A loadable plugin plugins/<Name>/<Name>.so with its data files beside it.
function(zalvo_plugin)
    cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS;DATA" ${ARGN})
    add_library(${A_NAME} SHARED ${A_SOURCES})
    set_target_properties(${A_NAME} PROPERTIES PREFIX "" OUTPUT_NAME ${A_NAME})
    target_link_libraries(${A_NAME} PRIVATE zalvo_options ${A_DEPS})
    # Plugins create library classes through the registry, and a library registers its
    # classes when it is loaded: a library the plugin references no symbol of must still be
    # loaded with it.
    target_link_options(${A_NAME} PRIVATE "LINKER:--no-as-needed")
    _zalvo_place(${A_NAME} ${ZALVO_PLUGIN_DIR}/${A_NAME} "$ORIGIN/../../lib")
    install(TARGETS ${A_NAME} LIBRARY DESTINATION plugins/${A_NAME})
    foreach(file ${A_DATA})
        get_filename_component(base ${file} NAME)
        # Data files are copied only when missing, so settings a run changed are kept.
        add_custom_command(TARGET ${A_NAME} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR}/${file}
                    -DDST=${ZALVO_PLUGIN_DIR}/${A_NAME}/${base}
                    -P ${PROJECT_SOURCE_DIR}/cmake/copy_if_missing.cmake)
        install(FILES ${file} DESTINATION plugins/${A_NAME})
    endforeach()
endfunction()

# zalvo_executable(NAME <target> SOURCES ... [DEPS ...])  — an executable in bin/.
function(zalvo_executable)
    cmake_parse_arguments(A "" "NAME" "SOURCES;DEPS" ${ARGN})
    add_executable(${A_NAME} ${A_SOURCES})
    target_link_libraries(${A_NAME} PRIVATE zalvo_options ${A_DEPS})
    _zalvo_place(${A_NAME} ${ZALVO_BIN_DIR} "$ORIGIN/../lib")
    install(TARGETS ${A_NAME} RUNTIME DESTINATION bin)
endfunction()

# zalvo_test(NAME <target> LABEL <component> SOURCES ... [DEPS ...] [TIMEOUT seconds])
# One GoogleTest executable per component, each test case registered with CTest; every test
# links zalvo-test-support (platform/testing.h).
function(zalvo_test)
    cmake_parse_arguments(A "" "NAME;LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
    if(NOT ZALVO_TESTS)
        return()
    endif()
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 120)
    endif()
    add_executable(${A_NAME} ${A_SOURCES})
    target_link_libraries(${A_NAME} PRIVATE zalvo_options zalvo-test-support ${A_DEPS} GTest::gmock
                          GTest::gtest_main)
    target_compile_definitions(${A_NAME} PRIVATE
        ZALVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
        ZALVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    _zalvo_place(${A_NAME} ${ZALVO_TEST_DIR} "$ORIGIN/../lib")
    gtest_discover_tests(${A_NAME}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${ZALVO_RUNTIME_DIR}")
endfunction()
