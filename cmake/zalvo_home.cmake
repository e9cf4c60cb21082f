# Writes OUT, an executable copy of the home layout script SCRIPT that knows its version
# (VERSION) and, for the build tree's copy, the example home of the sources (EXAMPLE; empty
# for the installed copy, which takes share/zalvo/demo).
file(READ "${SCRIPT}" text)
set(marker "built_version='' built_example=''")
string(FIND "${text}" "${marker}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "${SCRIPT} has no line ${marker}")
endif()
string(REPLACE "${marker}" "built_version='${VERSION}' built_example='${EXAMPLE}'" text "${text}")
get_filename_component(folder "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUT}.new" "${text}")
file(CHMOD "${OUT}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(RENAME "${OUT}.new" "${OUT}")
