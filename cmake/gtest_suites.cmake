# Included by ctest (from the test include file that zalvo_test writes): registers one test
# per GoogleTest suite of EXECUTABLE, named NAME.SUITE, which runs the suite's cases in one
# process. The list of suites is made again whenever the executable or the include file is
# newer than it. Variables: CMAKE_EXE (cmake, to run the listing with ENVIRONMENT), NAME,
# EXECUTABLE, WORKING_DIR, CTEST_FILE, INCLUDE_FILE, LABEL, TIMEOUT, ENVIRONMENT.
if(NOT EXISTS "${EXECUTABLE}")
    add_test("${NAME}_NOT_BUILT" "${NAME}_NOT_BUILT")
    return()
endif()
if(NOT EXISTS "${CTEST_FILE}" OR "${EXECUTABLE}" IS_NEWER_THAN "${CTEST_FILE}" OR
   "${INCLUDE_FILE}" IS_NEWER_THAN "${CTEST_FILE}")
    execute_process(COMMAND "${CMAKE_EXE}" -E env ${ENVIRONMENT} "${EXECUTABLE}" --gtest_list_tests
                    WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 30
                    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        # A test that fails as the listing did, rather than no tests at all.
        file(REMOVE "${CTEST_FILE}")
        add_test("${NAME}_NOT_LISTED" sh -c "echo \"$0 --gtest_list_tests: $1\" >&2; exit 1"
                 "${EXECUTABLE}" "${status}")
        return()
    endif()
    # A suite's line ends with its name and a dot (then perhaps "  # TypeParam = ..."); its
    # cases follow, indented.
    string(REPLACE "\n" ";" lines "${listing}")
    set(content "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
            set(suite "${CMAKE_MATCH_1}")
            string(APPEND content
                "add_test([==[${NAME}.${suite}]==] [==[${EXECUTABLE}]==] "
                "[==[--gtest_filter=${suite}.*]==])\n"
                "set_tests_properties([==[${NAME}.${suite}]==] PROPERTIES "
                "WORKING_DIRECTORY [==[${WORKING_DIR}]==] LABELS [==[${LABEL}]==] "
                "TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE 77 ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
        endif()
    endforeach()
    file(WRITE "${CTEST_FILE}" "${content}")
endif()
include("${CTEST_FILE}")
