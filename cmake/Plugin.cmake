# Plugins: shared libraries "plugins/<key>/<key>.pln" that the plugin core loads on first use.

# orv_add_plugin(<target> KEY <key> [RAW] [TEST] SOURCES <files...>)
# Builds <key>.pln into the program folder's plugins/<key>/, or with TEST (a fixture of the
# tests, never shipped) into the test-only program folder's. Only the entry points are
# exported: the plugin's own code and the static libraries it links stay hidden, so they never
# bind to same-named symbols that the host program exports. The runpath $ORIGIN lets a plugin
# find the shared libraries that lie beside it. RAW leaves out the common plugin side (for
# plugins that define every entry point themselves).
function(orv_add_plugin target)
  cmake_parse_arguments(PLN "RAW;TEST" "KEY" "SOURCES" ${ARGN})
  add_library(${target} MODULE ${PLN_SOURCES})
  if(NOT PLN_RAW)
    target_link_libraries(${target} PRIVATE orv_plugin_side)
  endif()
  if(PLN_TEST)
    set(program_dir ${ORV_TEST_PROGRAM_DIR})
    set_property(GLOBAL APPEND PROPERTY ORV_TEST_PLUGIN_KEYS ${PLN_KEY})
    set_property(GLOBAL APPEND PROPERTY ORV_TEST_PLUGIN_TARGETS ${target})
  else()
    set(program_dir ${ORV_PROGRAM_DIR})
    set_property(GLOBAL APPEND PROPERTY ORV_PROGRAM_PLUGIN_TARGETS ${target})
  endif()
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--enable-new-dtags)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${PLN_KEY} SUFFIX ".pln"
    LIBRARY_OUTPUT_DIRECTORY ${program_dir}/plugins/${PLN_KEY}
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN" BUILD_RPATH_USE_ORIGIN ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  orv_warnings(${target})
endfunction()

# orv_copy_plugins(<consumer target> <folder> <key>=<plugin target>...)
# Copies plugins to <folder>/plugins/<key>/<key>.pln before <consumer target> is built, so a
# program run from <folder> finds them where it looks. One plugin may appear under several keys.
function(orv_copy_plugins consumer folder)
  set(outputs)
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 key)
    list(GET parts 1 plugin)
    set(out ${folder}/plugins/${key}/${key}.pln)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/plugins/${key}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${plugin}> ${out}
      DEPENDS ${plugin}
      COMMENT "Plugin ${key} for ${consumer}")
    list(APPEND outputs ${out})
  endforeach()
  add_custom_target(${consumer}_plugins DEPENDS ${outputs})
  add_dependencies(${consumer} ${consumer}_plugins)
endfunction()
