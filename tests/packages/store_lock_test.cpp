// The store lock across real processes, and two processes reading one store at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "file_manager_fixture.h"
#include "package_test_support.h"
#include "platform/session_lock.h"
#include "store_builder.h"

namespace {

using namespace packagetest;

// The file name of the store lock. The tests look for it under the session folder and under
// XDG_CACHE_HOME.
constexpr char kLockName[] = "org_tovrane.FileManager.lock";

// Starts the fixture process in `mode`, keeps the first line it prints, and waits for it to end
// before returning that line. In "try" mode the tests expect "free" or "busy".
std::string AskChild(const char* mode) {
  ChildProcess child({FIXTURE_PACKAGE_PROCESS, mode});
  const std::string answer = child.ReadLine();
  child.Wait();
  return answer;
}

class StoreLockTest : public FileManagerTest {};

TEST_F(StoreLockTest, LockFileLivesInTheSessionFolder) {
  EXPECT_EQ(platform::SessionRuntimeFolder(), UseOwnSessionFolder());
  EXPECT_TRUE(std::filesystem::exists(UseOwnSessionFolder() + "/" + kLockName));
}

TEST_F(StoreLockTest, WithoutARuntimeFolderTheLockLivesInTheUsersCacheFolder) {
  TempFolder home;
  const std::string runtime = getenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", (home.path() + "/cache").c_str(), 1);
  // The child takes its environment when it starts, so the parent's settings are restored right
  // after and before any assertion can end the test early.
  const std::string answer = AskChild("try");
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(answer, "free");
  EXPECT_TRUE(std::filesystem::exists(home.path() + "/cache/" + kLockName));
}

// Two Acquires need two Releases: after the first Release a child still sees "busy", and only the
// second frees the lock. A second thread of the same process is refused as well, so holding the
// lock again works only on the holding thread.
TEST_F(StoreLockTest, RecursivePerThreadAndExclusiveAcrossProcessesAndThreads) {
  auto lock = platform::SessionLock::Open(kLockName);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(AskChild("try"), "free");
  lock->Acquire();
  lock->Acquire();
  EXPECT_EQ(AskChild("try"), "busy");
  bool otherThreadGotIt = true;
  // The thread is joined before the flag is read, so the write and the read never overlap.
  std::thread([&] { otherThreadGotIt = lock->TryAcquire(); }).join();
  EXPECT_FALSE(otherThreadGotIt);
  lock->Release();
  EXPECT_EQ(AskChild("try"), "busy");
  lock->Release();
  EXPECT_EQ(AskChild("try"), "free");
}

// The child prints "held" once it holds the lock. The test expects Wait to give -1 for the killed
// child, after which the lock is free to take without the holder ever releasing it.
TEST_F(StoreLockTest, LockOfADeadHolderIsTakenOver) {
  ChildProcess holder({FIXTURE_PACKAGE_PROCESS, "hold"});
  ASSERT_EQ(holder.ReadLine(), "held");
  auto lock = platform::SessionLock::Open(kLockName);
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->TryAcquire());
  holder.Kill();
  EXPECT_EQ(holder.Wait(), -1);
  ASSERT_TRUE(lock->TryAcquire());
  lock->Release();
}

TEST_F(StoreLockTest, ReadsWaitWhileAnotherProcessHoldsTheLock) {
  const std::string bytes = fixture::PatternBytes(2 * 1048576, 11);
  const std::string store = Store("wait.wpk", fixture::ChunkFile("w", bytes));
  ChildProcess holder({FIXTURE_PACKAGE_PROCESS, "hold"});
  ASSERT_EQ(holder.ReadLine(), "held");
  std::atomic<bool> done{false};
  ReadResult result;
  // The read runs on its own thread so the main thread can watch it stay blocked; done is atomic
  // because both threads touch it.
  std::thread reader([&] {
    result = Read(store, "w", 0);
    done = true;
  });
  // Only a missing lock could let the read finish here; a slow machine cannot fail this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  // The child answers "released" after giving up the lock. Only then may the read finish, and join
  // waits for it to do so.
  holder.WriteLine("release");
  EXPECT_EQ(holder.ReadLine(), "released");
  reader.join();
  EXPECT_TRUE(result.bytes == bytes);
  // Once its input is closed, the holding child is expected to exit with status 0.
  holder.CloseInput();
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(StoreLockTest, TwoProcessesReadingOneStoreBothGetWholeFiles) {
  const uint32_t size = 16 * 1048576 + 1;
  // The entry is stored as "big\file.bin", while the children ask for "big/file.bin" and
  // "\big//file.bin". Both spellings normalize to that same name, leading separator dropped and
  // runs folded.
  const std::string store =
      Store("shared.wpk", fixture::ChunkFile("big\\file.bin", fixture::PatternBytes(size, 12)));
  const std::string sizeText = std::to_string(size);
  // Both children start before either is waited on, so their reads overlap. The "12" passed to
  // each child is the same value given to PatternBytes.
  ChildProcess first(
      {FIXTURE_PACKAGE_PROCESS, "read", store, kKey, "big/file.bin", sizeText, "12", "4"});
  ChildProcess second(
      {FIXTURE_PACKAGE_PROCESS, "read", store, kKey, "\\big//file.bin", sizeText, "12", "4"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
}

TEST_F(StoreLockTest, WithoutALockFileThreadsOfOneProcessStillTakeTurns) {
  // Two small files read at once from two threads refill the one-file cache in turn.
  auto rows = fixture::ChunkFile("a.bin", fixture::PatternBytes(300000, 21));
  const auto other = fixture::ChunkFile("b.bin", fixture::PatternBytes(200000, 22));
  // The second file's rows are appended after the first's, so one store holds both entries.
  rows.insert(rows.end(), other.begin(), other.end());
  const std::string store = Store("turns.wpk", rows);
  const std::string runtime = getenv("XDG_RUNTIME_DIR");
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", "/dev/null/no-cache", 1);  // no folder can hold the lock file
  // The child inherits the unset runtime folder and the cache path that cannot be made, so it runs
  // without any lock file. Restoring the parent's environment right after does not reach the
  // child.
  ChildProcess reader({FIXTURE_PACKAGE_PROCESS, "read2", store, kKey, "a.bin", "300000", "21",
                       "b.bin", "200000", "22", "400"});
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  ASSERT_TRUE(reader.started());
  EXPECT_EQ(reader.Wait(), 0);
}

}  // namespace
