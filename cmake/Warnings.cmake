# Warnings are errors for our own targets; call orv_warnings(target) on each.
# GCC 12 reports -Wrestrict for "literal" + std::string&& at -O3 (a known false positive of its
# string inlining), in a dozen places of a build; it is off for GCC, so a real warning is not
# buried under it (the sanitizer build still catches overlapping copies at run time).
function(orv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wformat=2 -Werror
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()
