#pragma once
// Processes as /proc shows them: a process's parent, and a process with all it started (the
// program's web and network processes, say).
#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace proc_tree {

// -1 when the process is gone.
inline pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  try {
    stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return -1;  // it ended while it was read (ESRCH), which the stream throws
  }
  const size_t close = stat.rfind(')');  // the name may hold anything
  int parent = -1;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) {
    return -1;
  }
  return static_cast<pid_t>(parent);
}

// `root` and every process descended from it.
inline std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid > 0) parents.emplace_back(pid, ParentOf(pid));
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (size_t at = 0; at < tree.size(); ++at) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[at]) tree.push_back(pid);
    }
  }
  return tree;
}

}  // namespace proc_tree
