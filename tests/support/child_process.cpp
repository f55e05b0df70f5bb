/*
 * Starts a program with posix_spawn in a new process group, with pipes on its standard input and
 * output, a changed environment and its own working folder. ReadMore fills pending_, which
 * ReadLine and Finish drain. Reaped and Gone decide when no more output can come. EndAll kills the
 * group and the collected process tree, either once deadline_ passes or from the destructor.
 * Finish closes the input, drains the output and reaps the child. The destructor runs EndAll and
 * then Finish for a child not yet finished.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "support/ends_with_test.h"
#include "support/process_tree.h"

extern char** environ;

namespace {

// An entry without = is all name, which is how a removal is written in changes.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with `changes` applied.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name = NameOf(*entry);
    bool changed = false;
    // Any change naming the variable drops the inherited entry, whether it sets or removes it.
    for (const std::string& change : changes) changed = changed || NameOf(change) == name;
    if (!changed) result.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    // Only entries with = are added, so a bare name stays removed. For example, changes {"A=1",
    // "B"} drops inherited A and B and adds A=1.
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::string& workingFolder, const std::vector<std::string>& environment)
    : deadline_(std::chrono::steady_clock::now() + kChildDeadline) {
  int input[2];
  int output[2];
  // O_CLOEXEC keeps the pipe ends out of the child except where they are dup2'ed onto 0 and 1. The
  // output therefore ends only when the child and its descendants close it.
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  std::vector<std::string> command = {program};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> all = EndingWithTheTest(command);
  std::vector<char*> argv;
  // argv points into the strings of all, so all must outlive posix_spawn. The same holds for envp
  // and variables.
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 makes the child leader of a new group numbered by its own pid, which is why group_ is
  // set to pid_.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<std::string> variables = ChangedEnvironment(environment);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // When the spawn fails, pid_ and group_ are -1. Finish then only drains the pipe, which ends at
  // once because its write end is closed below.
  if (posix_spawn(&pid_, all[0].c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) {
    pid_ = -1;
  }
  group_ = pid_;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's pipe ends, so the end of output depends only on the child and
  // its descendants.
  close(input[0]);
  close(output[1]);
  in_ = input[1];
  out_ = output[0];
}

Child::~Child() {
  if (pid_ > 0) {
    EndAll();
    Finish();
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

std::string Child::ReadLine() {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    // At the end of output the unterminated rest is returned, and an empty string once nothing is
    // left.
    if (!ReadMore()) return std::exchange(pending_, std::string());
  }
}

void Child::CloseInput() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
}

bool Child::ReadMore() {
  if (out_ < 0) return false;
  char buffer[4096];
  for (;;) {
    pollfd ready{out_, POLLIN, 0};
    // Polls in 20 ms steps, so the child's end and the deadline are checked even while a process
    // that left the group holds the pipe open.
    const int count = poll(&ready, 1, 20);
    if (count < 0 && errno != EINTR) return false;
    if (count > 0) {
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (Gone()) {
      // What the gone processes wrote is in the pipe already.
      const int flags = fcntl(out_, F_GETFL);
      // Non-blocking for this one read, so a pipe still held by another process gives nothing
      // instead of blocking. The old flags are restored afterwards.
      fcntl(out_, F_SETFL, flags | O_NONBLOCK);
      const ssize_t n = read(out_, buffer, sizeof buffer);
      fcntl(out_, F_SETFL, flags);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
      return true;
    }
    // After EndAll, the following rounds find the group gone and drain what is left.
    if (std::chrono::steady_clock::now() > deadline_) EndAll();
  }
}

bool Child::Reaped() {
  if (reaped_) return true;
  int status = 0;
  pid_t reaped;
  // Retries on EINTR. On any other error reaped is -1, and the child is then treated as reaped
  // with waitStatus_ left unchanged.
  while ((reaped = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (reaped == 0) return false;
  if (reaped == pid_) waitStatus_ = status;
  reaped_ = true;
  return true;
}

bool Child::Gone() {
  if (pid_ <= 0) return true;
  if (!Reaped()) return false;
  // Once the group is empty its number may be taken again: never signal it after that.
  if (group_ > 0 && kill(-group_, 0) != 0 && errno == ESRCH) group_ = -1;
  return group_ <= 0;
}

void Child::EndAll() {
  if (pid_ <= 0) return;
  // Collected first: the child's death hands its children on to another parent.
  const std::vector<pid_t> tree = !reaped_ ? proc_tree::ProcessTree(pid_) : std::vector<pid_t>{};
  // Killing each collected pid as well reaches processes that moved to a group of their own.
  if (group_ > 0) kill(-group_, SIGKILL);
  for (const pid_t pid : tree) kill(pid, SIGKILL);
}

ChildResult Child::Finish() {
  ChildResult result;
  CloseInput();
  while (ReadMore()) {
  }
  result.output = std::exchange(pending_, std::string());
  if (pid_ > 0) {
    // The output can end before the child does (it closed it, or handed it on).
    while (!Reaped()) {
      // A child that outlives the deadline is killed so this loop ends. The 20 ms sleep keeps the
      // loop from spinning.
      if (std::chrono::steady_clock::now() > deadline_) EndAll();
      struct timespec pause {
        0, 20 * 1000 * 1000
      };
      nanosleep(&pause, nullptr);
    }
    result.waitStatus = waitStatus_;
    // Setting pid_ to -1 makes a later Finish or the destructor skip waiting and killing.
    pid_ = -1;
  }
  return result;
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder) {
  Child child(program, args, workingFolder);
  return child.Finish();
}

std::string InstallProgram(const std::string& program, const std::string& folder,
                           const std::string& name) {
  namespace fs = std::filesystem;
  // An empty name keeps the program's own file name. For example, program /bin/x in folder /tmp/f
  // becomes /tmp/f/x.
  const fs::path target =
      fs::path(folder) / (name.empty() ? fs::path(program).filename() : fs::path(name));
  fs::copy_file(program, target, fs::copy_options::overwrite_existing);
  // owner_all gives the owner read, write and execute and takes every right from others, so the
  // copy can be run whatever the source's mode was.
  fs::permissions(target, fs::perms::owner_all);
  return target.string();
}
