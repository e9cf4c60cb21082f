# Copies SRC to DST unless DST exists already (keeps settings that a run has changed).
if(NOT EXISTS "${DST}")
    configure_file("${SRC}" "${DST}" COPYONLY)
endif()
