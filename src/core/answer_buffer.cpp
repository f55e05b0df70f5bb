#include "core/answer_buffer.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "common/common_function.h"
#include "common/word_scan.h"
#include "platform/reserved_memory.h"

namespace Orv::Core {
namespace {

// Enough for the resident pool workers and the main thread's synchronous calls.
constexpr size_t kKeptBuffers = 4;

size_t BytesFor(size_t chars) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (chars * sizeof(char16_t) + page - 1) / page * page;
}

// Buffers given back, and the count of those in use. Never destroyed: plugin calls may still run
// while the process exits.
class BufferStore {
 public:
  static BufferStore& Get() {
    static auto* store = new BufferStore;
    return *store;
  }

  void* Take(size_t bytes, bool mayWait) {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      if (void* kept = TakeKeptLocked(bytes)) return kept;
      const size_t givenBack = givenBack_;
      lock.unlock();
      void* fresh = platform::ReserveMemory(bytes);
      lock.lock();
      if (fresh != nullptr) {
        ++inUse_;
        return fresh;
      }
      if (!mayWait || inUse_ == 0) throw std::bad_alloc();
      ++waiting_;
      returned_.wait(lock, [&] { return givenBack_ != givenBack || inUse_ == 0; });
      --waiting_;
    }
  }

  void Give(void* memory, size_t bytes) {
    std::unique_lock<std::mutex> lock(lock_);
    --inUse_;
    ++givenBack_;
    if (kept_.size() < kKeptBuffers || waiting_ > 0) {
      kept_.push_back({memory, bytes});
      if (waiting_ > 0) returned_.notify_all();
      return;
    }
    lock.unlock();
    platform::ReleaseMemory(memory, bytes);
  }

 private:
  struct Kept {
    void* memory;
    size_t bytes;
  };

  void* TakeKeptLocked(size_t bytes) {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->bytes != bytes) continue;
      void* memory = it->memory;
      kept_.erase(std::next(it).base());
      ++inUse_;
      return memory;
    }
    // Buffers of another size are of no use to anyone any more (MsgSize is read once).
    for (const Kept& other : kept_) platform::ReleaseMemory(other.memory, other.bytes);
    kept_.clear();
    return nullptr;
  }

  std::mutex lock_;
  std::condition_variable returned_;
  std::vector<Kept> kept_;
  size_t inUse_ = 0;
  size_t givenBack_ = 0;
  size_t waiting_ = 0;
};

// Buffers this thread holds; a thread that holds one must not wait for another.
thread_local int t_held = 0;

// Room for at least the terminator, and a byte size that fits in 32 bits.
void CheckSize(size_t chars) {
  if (chars == 0 || chars > UINT32_MAX / sizeof(char16_t)) throw std::bad_alloc();
}

}  // namespace

AnswerBufferSize AnswerBufferSizeFor(const std::string& msgSize) {
  const int units = commonFunction::StrToInt(msgSize);
  if (units < 1) return {kMsgSizeUnit, true};
  return {static_cast<size_t>(units) * kMsgSizeUnit, false};
}

AnswerBuffer::AnswerBuffer(size_t chars) : chars_(chars) {
  CheckSize(chars);
  data_ = static_cast<char16_t*>(BufferStore::Get().Take(BytesFor(chars), t_held == 0));
  ++t_held;
}

AnswerBuffer::~AnswerBuffer() {
  --t_held;
  BufferStore::Get().Give(data_, BytesFor(chars_));
}

std::u16string AnswerBuffer::TakeAnswer(int outLength) { return std::u16string(Answer(outLength)); }

std::u16string_view AnswerBuffer::Answer(int outLength) {
  size_t end = outLength < 0 ? 0 : static_cast<size_t>(outLength);
  if (end >= chars_) end = chars_ - 1;
  data_[end] = u'\0';
  return std::u16string_view(data_, commonFunction::FirstNul(data_, end));
}

}  // namespace Orv::Core
