#pragma once
// Runs programs as real child processes and collects what they print.
#include <sys/types.h>

#include <string>
#include <vector>

struct ChildResult {
  int waitStatus = -1;  // as from waitpid
  std::string output;   // standard output
};

// A started child whose standard input and output are pipes to the test.
class Child {
 public:
  // Starts `program` with `args` (argv[0] is the program) in folder `workingFolder`, with the
  // test's environment changed by `environment`: "NAME=value" sets a variable, "NAME" removes it.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::string& workingFolder, const std::vector<std::string>& environment = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // One line of its output without the line feed; empty at the end of the output.
  std::string ReadLine();
  // Closes its input (a child waiting for that goes on).
  void CloseInput();
  // Closes its input, reads the rest of its output and waits for it.
  ChildResult Finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Starts the program, closes its input at once and waits for it.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder);

// Copies the program into `folder` (a program folder of its own) under `name` (its own file
// name when empty) and gives the copy's path.
std::string InstallProgram(const std::string& program, const std::string& folder,
                           const std::string& name = "");
