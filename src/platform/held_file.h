#pragma once
// A file in the user's private runtime folder that lives exactly as long as some process holds
// it. Each holder keeps a shared lock on a "holder" byte (an open file description lock, which
// the kernel drops when the process dies); a process that can lock it exclusively is alone. An
// "attach" byte, locked exclusively while a process attaches or leaves, makes "am I alone?"
// and "then remove the file" single steps: the last holder removes it, and a process that
// opened it just before finds it removed and creates a new one.
//
// Only the user can create files in that folder, so another user can neither plant nor hold
// them. A file found with another owner, with access for others, or not a regular file is
// refused.
//
// Thread-safety: one object per holder; not synchronised.
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>

namespace platform {

// $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may enter; else the
// folder ".cache/<ownName>" in the account's home folder, created so; else "/tmp/<ownName>-<uid>",
// created so (a folder of that name that another user made, or that others may enter, is
// refused). Empty when none can be had, with the reasons in `whyNone`.
std::string PrivateRuntimeFolder(const std::string& ownName, std::string* whyNone = nullptr);

class HeldFile {
 public:
  // Opens or creates `path` and holds it, using the bytes `lockBase` (attach) and
  // `lockBase + 1` (holder). Returns with the attach byte still locked: call EndAttach once
  // the file is set up. Nothing when the file cannot be had, with errno saying why (EPERM: not
  // a regular file private to the user).
  static std::unique_ptr<HeldFile> Attach(const std::string& path, off_t lockBase);
  // Leaves; the last holder removes the file.
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  void EndAttach();
  int fd() const { return fd_; }
  // Whether no other process held the file when this one attached.
  bool alone() const { return alone_; }

 private:
  HeldFile(int fd, std::string path, off_t lockBase, bool alone)
      : fd_(fd), path_(std::move(path)), lockBase_(lockBase), alone_(alone) {}

  int fd_;
  std::string path_;
  off_t lockBase_;
  bool alone_;
};

}  // namespace platform
