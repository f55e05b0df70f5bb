#pragma once
// A heap task that runs once on the work pool and is deleted right after.
#include <cstdint>
#include <functional>
#include <utility>

namespace base {

class AsTask {
 public:
  virtual ~AsTask() = default;
  virtual void Run() = 0;

  // The pool's work-item procedure: runs the task, then deletes it. Exceptions are the task
  // function's to catch; one that escapes still frees the task and is then rethrown.
  static unsigned ThreadProc(void* context);

  // Queues the task once; the pool owns it from then on. It runs once on a pool thread, or,
  // when the pool has no thread and can start none, it is deleted without running: at once
  // (Queue returns false) or later on a pool thread. An item waits for a busy worker rather
  // than being dropped while any worker exists.
  static bool Queue(AsTask* task);
  // The same, and `refused` runs (on this thread or a pool thread) when the task is deleted
  // without running, so its user can still answer. Tasks of one nonzero `lane` share a part of
  // the pool (see platform::WorkPool).
  static bool Queue(AsTask* task, std::function<void()> refused, uint64_t lane = 0);
};

class AsTaskFactory {
 public:
  class InnerTask : public AsTask {};

  template <typename A1, typename A2, typename A3, typename A4>
  class InnerTask3 : public InnerTask {
   public:
    using Function = std::function<void(A1, A2, A3, A4)>;
    InnerTask3(Function function, A1 a1, A2 a2, A3 a3, A4 a4)
        : function_(std::move(function)),
          a1_(std::move(a1)),
          a2_(std::move(a2)),
          a3_(std::move(a3)),
          a4_(std::move(a4)) {}

    void Run() override {
      if (function_) function_(a1_, a2_, a3_, a4_);
    }

   private:
    Function function_;
    A1 a1_;
    A2 a2_;
    A3 a3_;
    A4 a4_;
  };

  template <typename A1, typename A2, typename A3, typename A4>
  static AsTask* NewTask(std::function<void(A1, A2, A3, A4)> function, A1 a1, A2 a2, A3 a3, A4 a4) {
    return new InnerTask3<A1, A2, A3, A4>(std::move(function), std::move(a1), std::move(a2),
                                          std::move(a3), std::move(a4));
  }
};

}  // namespace base
