/*
 * Starts a program with posix_spawn with its standard output on a pipe, reads until end of file,
 * then reaps it; a failed pipe or spawn gives waitStatus -1 and no output. InstallProgram copies a
 * program into a folder for it.
 */
#include "child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers point into the strings of all, which outlive the spawn call.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // After the dup2 the child closes both pipe ends, so stdout is its only handle on the write end.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading, or read would never see end of file.
  close(fds[1]);
  if (rc == 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.output.append(buffer, static_cast<size_t>(n));
    }
    // Retries waitpid when a signal interrupts it, so waitStatus is only kept once the child is
    // reaped.
    while (waitpid(pid, &result.waitStatus, 0) < 0 && errno == EINTR) {
    }
  }
  close(fds[0]);
  return result;
}

std::string InstallProgram(const std::string& program, const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(folder) / fs::path(program).filename();
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  // owner_all leaves read, write and execute to the owner only.
  fs::permissions(target, fs::perms::owner_all);
  return target.string();
}
