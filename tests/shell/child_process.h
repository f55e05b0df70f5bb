#pragma once
// Runs a program as a real child process and collects what it printed.
#include <string>
#include <vector>

struct ChildResult {
  int waitStatus = -1;  // as from waitpid
  std::string output;   // standard output
};

// Starts `program` with `args` (argv[0] is the program) in folder `workingFolder` and waits for it.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder);

// Copies the program into `folder` (a program folder of its own) and gives the copy's path.
std::string InstallProgram(const std::string& program, const std::string& folder);
