#include "platform/process_start.h"

#include <spawn.h>

extern char** environ;

namespace platform {
namespace {

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ProcessStart StartProcess(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  ProcessStart start;
  // The change of folder happens in the child, so this process's own folder stays as it is.
  start.error = posix_spawn_file_actions_addchdir_np(actions.get(), workingFolder.c_str());
  if (start.error != 0) return start;
  // posix_spawn (not posix_spawnp) reports exec failures, ENOEXEC included, instead of handing
  // the file to /bin/sh.
  start.error =
      posix_spawn(&start.pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (start.error != 0) start.pid = -1;
  return start;
}

}  // namespace platform
