# Fails unless the target "program_folder" (what scripts/run.sh builds) needs everything the
# program folder holds and nothing of the tests or benchmarks. Reads the build graph that the
# Makefile generator wrote into BUILD_DIR.
cmake_policy(SET CMP0057 NEW)
set(graph "${BUILD_DIR}/CMakeFiles/Makefile2")
if(NOT EXISTS "${graph}")
  message(FATAL_ERROR "no Makefile build graph in ${BUILD_DIR}")
endif()
file(STRINGS "${graph}" edges REGEX "^[^ #]+\\.dir/all: [^ ]+\\.dir/all$")

set(needed "CMakeFiles/program_folder.dir")
set(pending "${needed}")
while(pending)
  list(POP_FRONT pending node)
  foreach(edge ${edges})
    if(edge MATCHES "^${node}/all: (.+)/all$")
      set(next "${CMAKE_MATCH_1}")
      if(NOT next IN_LIST needed)
        list(APPEND needed "${next}")
        list(APPEND pending "${next}")
      endif()
    endif()
  endforeach()
endwhile()

foreach(target ${needed})
  if(target MATCHES "^(tests|bench)/")
    message(FATAL_ERROR "program_folder builds ${target}")
  endif()
endforeach()
foreach(shipped src/program/CMakeFiles/Marovane.dir launcher/CMakeFiles/starter.dir
        src/web_extension/CMakeFiles/marovane_web_extension.dir
        example/CMakeFiles/example_application.dir example/CMakeFiles/example_plugin_echo.dir
        example/CMakeFiles/example_plugin_push.dir sdk/CMakeFiles/plugin_sdk.dir)
  if(NOT shipped IN_LIST needed)
    message(FATAL_ERROR "program_folder does not build ${shipped}")
  endif()
endforeach()
