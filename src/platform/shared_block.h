#pragma once
// A named block of memory shared by the running processes of one program, which lives exactly
// as long as some process holds it: the first process to attach while no other holds it starts
// from a zeroed block, even when the processes before it crashed.
//
// The block is a file of the user's private runtime folder (platform::HeldFile, which makes
// "am I alone? then initialise" one step, so no process ever sees a half-written block), mapped
// shared; the last holder removes it.
//
// Attach gives nothing, with errno saying why, when the block cannot be had.
//
// Thread-safety: Attach may be called from any thread; the returned object is not synchronised.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/held_file.h"

namespace platform {

class SharedBlock {
 public:
  // Called with the zeroed block while the caller is alone and holds the attach lock.
  using Initializer = std::function<void(char* data, size_t size)>;

  // Attaches to the block in the file `path` of `size` bytes. Nothing when it can neither be
  // opened nor created, or is not the user's own.
  static std::unique_ptr<SharedBlock> Attach(const std::string& path, size_t size,
                                             const Initializer& initialize);
  ~SharedBlock();
  SharedBlock(const SharedBlock&) = delete;
  SharedBlock& operator=(const SharedBlock&) = delete;

  // Whether this process found no other holder and initialised the block.
  bool first() const { return first_; }
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  SharedBlock(std::unique_ptr<HeldFile> file, char* data, size_t size)
      : file_(std::move(file)), data_(data), size_(size), first_(file_->alone()) {}

  std::unique_ptr<HeldFile> file_;
  char* data_;
  size_t size_;
  bool first_;
};

}  // namespace platform
