#pragma once
// Helpers of the package tests: a private session folder for the store lock, the log lines
// written during a test, and a second process to talk to over its standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/logging.h"
#include "store_builder.h"

extern char** environ;

namespace packagetest {

// Points $XDG_RUNTIME_DIR at a folder of this test process, so the store lock of parallel
// test processes never meet. Call before the first FileManager::GetInstance.
// Made before the reader registers its exit handler, so removed only after that has run.
inline const std::string& UseOwnSessionFolder() {
  static const TempFolder folder;
  static const bool set = setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1) == 0;
  EXPECT_TRUE(set);
  return folder.path();
}

// Sends the program log to a file of its own for as long as it lives.
class LogCapture {
 public:
  LogCapture() {
    platform::logging::Settings settings;
    settings.file = folder_.File("shell.log");
    platform::logging::Initialize(settings);
  }
  ~LogCapture() { platform::logging::CloseLogFile(); }
  std::vector<std::string> Lines() const {
    std::ifstream in(folder_.File("shell.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Text() const {
    std::ifstream in(folder_.File("shell.log"));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  TempFolder folder_;
};

// A child process with pipes on stdin and stdout.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toChild_ = fdopen(in[1], "w");
    fromChild_ = fdopen(out[0], "r");
  }
  ~ChildProcess() {
    if (toChild_ != nullptr) fclose(toChild_);
    if (fromChild_ != nullptr) fclose(fromChild_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line the child writes, without its line feed; empty at EOF.
  std::string ReadLine() {
    char line[256];
    if (fromChild_ == nullptr || fgets(line, sizeof line, fromChild_) == nullptr) return {};
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void WriteLine(const std::string& text) {
    fputs((text + "\n").c_str(), toChild_);
    fflush(toChild_);
  }
  void CloseInput() {
    fclose(toChild_);
    toChild_ = nullptr;
  }
  void Kill() { kill(pid_, SIGKILL); }
  // Exit status, or -1 when the child did not exit normally.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
};

}  // namespace packagetest
