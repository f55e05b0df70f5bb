#pragma once
// Runs a check as an ordinary user. Root reads, lists and removes whatever the modes say, so
// under root (as on CI) the check runs in a forked child as the user "nobody", who is made owner
// of the folder tree `owned` first; otherwise it runs right here.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// The check's result (0-255); -1 when the child could not be run as "nobody".
template <typename Check>
int RunAsOrdinaryUser(const std::string& owned, Check check) {
  if (geteuid() != 0) return check();
  constexpr uid_t kNobody = 65534;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(owned, error)) {
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) return -1;
  }
  if (error || chown(owned.c_str(), kNobody, kNobody) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(255);
    _exit(check());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}
