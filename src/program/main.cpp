#include <unistd.h>

#include <cstdio>

#include "platform/allocator_arenas.h"
#include "program/shell.h"

// Ends without running exit-time destructors: those of the plugins' libraries may wait for
// threads of theirs that never end, and the process must end whatever plugins do. Everything
// the program writes is written by then (the logs with one write() per line).
int main(int argc, char** argv) {
  // Before any thread starts, and before the engine's processes inherit the environment.
  platform::LimitAllocatorArenas();
  const int code = shell::main(argc, argv);
  std::fflush(nullptr);
  _exit(code);
}
