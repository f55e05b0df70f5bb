# Fails when configuring and building again, with nothing changed, writes the example's stores
# anew: that would pack them over whatever a user copied into the program folder. Runs the
# configure and the build of BUILD_DIR (from SOURCE_DIR) as scripts/run.sh does.
set(watched ${BUILD_DIR}/program/packages/app.wpk ${BUILD_DIR}/program/data/paper.npk
    ${BUILD_DIR}/example/package.key ${BUILD_DIR}/example/paper.key)

function(modification_times out)
  set(times)
  foreach(file ${watched})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: build the example_application target first")
    endif()
    execute_process(COMMAND stat -c "%n %y" ${file} OUTPUT_VARIABLE time
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND times "${time}")
  endforeach()
  set(${out} "${times}" PARENT_SCOPE)
endfunction()

# A first build brings the tree up to date; only the second one must leave the files alone.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target example_application
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
modification_times(before)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target example_application
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
modification_times(after)
if(NOT before STREQUAL after)
  string(REPLACE ";" "\n  " before "${before}")
  string(REPLACE ";" "\n  " after "${after}")
  message(FATAL_ERROR "a second configure and build wrote the stores anew:\n  before\n  ${before}\n"
                      "  after\n  ${after}")
endif()
