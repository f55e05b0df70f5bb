/*
 * Starts a command with standard input from /dev/null and standard output on a pipe, reads that
 * pipe until it closes or kToolDeadline passes, then reaps the child and reports its exit code
 * with the text collected. Both Run overloads and Xdotool go through RunWith, which differ only in
 * the environment handed to posix_spawnp. ReadAll is a separate blocking read to end of file with
 * no deadline.
 */
#include "x_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace x_tool {
namespace {

// An argv-style array ended by a null pointer; its pointers point into `words`, so it is valid
// only while `words` lives unchanged.
std::vector<char*> PointersTo(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Appends what `fd` gives to `text` until its end; false when `deadline` came first.
bool ReadUntil(int fd, std::chrono::steady_clock::time_point deadline, std::string& text) {
  char buffer[4096];
  for (;;) {
    // The time left is worked out again on each turn, so interrupted polls and many short reads
    // together never wait past `deadline`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const int count = poll(&ready, 1, static_cast<int>(left.count()));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means every writer has closed the pipe, which counts as the end; a read error
    // other than EINTR is also taken as the end.
    if (n <= 0) return true;
    text.append(buffer, static_cast<size_t>(n));
  }
}

ToolResult RunWith(const std::vector<std::string>& command, char* const* environment) {
  if (command.empty()) return {};
  int out[2];
  // With O_CLOEXEC the child keeps neither pipe end except the write end duplicated onto its
  // standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const std::vector<char*> argv = PointersTo(command);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed, or the pipe never reaches its end and every
  // run would wait out the whole deadline.
  close(out[1]);
  ToolResult result;
  if (error != 0) {
    close(out[0]);
    return result;
  }
  const bool ended =
      ReadUntil(out[0], std::chrono::steady_clock::now() + kToolDeadline, result.output);
  if (!ended) kill(pid, SIGKILL);  // hung on a display that does not answer: no exit code
  close(out[0]);
  int status = 0;
  // The child is reaped even after a kill, so no zombie is left behind.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool that exits with 1 in time gives 1; one killed at the deadline gives -1 even though its
  // status is known.
  result.exitCode = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

ToolResult Run(const std::vector<std::string>& command) { return RunWith(command, environ); }

ToolResult Run(const std::vector<std::string>& command,
               const std::vector<std::string>& environment) {
  // The temporary pointer array lives until the end of this full expression, which covers the
  // whole RunWith call.
  return RunWith(command, PointersTo(environment).data());
}

ToolResult Xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"xdotool"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return Run(command);
}

}  // namespace x_tool
