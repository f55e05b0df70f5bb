# Fails when a test plugin (KEYS) lies in the program folder (PROGRAM_DIR).
if(NOT KEYS)
  message(FATAL_ERROR "no test plugin keys given")
endif()
foreach(key ${KEYS})
  if(EXISTS "${PROGRAM_DIR}/plugins/${key}")
    message(FATAL_ERROR "test plugin ${key} is in the program folder ${PROGRAM_DIR}")
  endif()
endforeach()
