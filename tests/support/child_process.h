#pragma once
// Runs programs as real child processes and collects what they print.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct ChildResult {
  int waitStatus = -1;  // as from waitpid
  std::string output;   // standard output
};

// Every wait on a child (for a line, for its end) ends by this long after its start: generous,
// as a loaded machine may run a child many times slower. Past it the child and everything it
// started are ended, so a test fails on what it reads instead of hanging.
inline constexpr std::chrono::seconds kChildDeadline{120};

// A started child whose standard input and output are pipes to the test. It runs in a process
// group of its own, so that what it starts (helpers, grandchildren holding its output) ends
// with it.
class Child {
 public:
  // Starts `program` with `args` (argv[0] is the program) in folder `workingFolder`, with the
  // test's environment changed by `environment`: "NAME=value" sets a variable, "NAME" removes it.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::string& workingFolder, const std::vector<std::string>& environment = {});
  // Ends the child and everything it started if still running, and waits for them.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // One line of its output without the line feed; empty at the end of the output.
  std::string ReadLine();
  // Closes its input (a child waiting for that goes on).
  void CloseInput();
  // Closes its input, reads the rest of its output and waits for it. The output ends when the
  // pipe closes, or once the child and every process of its group have gone (one that left the
  // group may still hold the pipe).
  ChildResult Finish();

 private:
  // Reads what comes next into pending_; false at the end of the output.
  bool ReadMore();
  // Reaps the child if it has ended; true once it has.
  bool Reaped();
  // True once the child is reaped and no process of its group is left.
  bool Gone();
  // Kills the child, its process group and every process it started.
  void EndAll();

  pid_t pid_ = -1;
  pid_t group_ = -1;  // the child's process group while it may hold processes
  bool reaped_ = false;
  int waitStatus_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::chrono::steady_clock::time_point deadline_;
};

// Starts the program, closes its input at once and waits for it.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder);

// Copies the program into `folder` (a program folder of its own) under `name` (its own file
// name when empty) and gives the copy's path.
std::string InstallProgram(const std::string& program, const std::string& folder,
                           const std::string& name = "");
