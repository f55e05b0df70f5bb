# The layers are a compile error. For each target: a header of its own or a lower layer compiles
# with the target's include path, and a header of a higher layer (or of a folder the target does
# not link) is not found. The probes compile one include each, with the compiler the build uses.
set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/layer_probes)
# target | a header it may include | a header it must not reach
set(layer_cases
  "orv_platform|platform/logging.h|common/utf8.h"
  "orv_foundation|platform/logging.h|settings/shell_settings.h"
  "orv_settings|settings/shell_settings.h|shell/shell_log.h"
  "orv_shell|settings/shell_settings.h|core/orv_core.h"
  "orv_core|core/orv_core.h|packages/file_manager.h"
  "orv_packages|packages/file_manager.h|core/orv_core.h"
  "orv_process_messages|protocol/process_messages.h|scheme/scheme_request.h"
  "orv_scheme|packages/file_manager.h|adapter/client_handler.h"
  "orv_adapter|scheme/scheme_request.h|program/shell.h"
  "orv_page_bridge|web_extension/bridge_script.h|shell/shell_log.h"
  "orv_web_process|web_extension/page_bridge.h|adapter/client_handler.h"
)
foreach(layer_case ${layer_cases})
  string(REPLACE "|" ";" parts ${layer_case})
  list(GET parts 0 target)
  list(GET parts 1 reachable)
  list(GET parts 2 unreachable)
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(compile ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only "-I$<JOIN:${includes},$<SEMICOLON>-I>")
  foreach(kind reachable unreachable)
    string(MAKE_C_IDENTIFIER "${target}_${kind}" stem)
    file(WRITE ${probe_dir}/${stem}.cpp "#include \"${${kind}}\"\n")
    add_test(NAME LayerInclude.${target}.${kind}
             COMMAND ${compile} ${probe_dir}/${stem}.cpp COMMAND_EXPAND_LISTS)
  endforeach()
  string(REPLACE "." "\\." pattern "fatal error: ${unreachable}: No such file")
  set_tests_properties(LayerInclude.${target}.unreachable PROPERTIES
                       PASS_REGULAR_EXPRESSION "${pattern}")
endforeach()
