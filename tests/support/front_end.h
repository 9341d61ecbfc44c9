// The front end, kelmora.exe, run as a program of its own from the folder of the test program.
#pragma once

#include <windows.h>

#include <string>

struct RunResult {
  DWORD exitCode = 0;
  std::string output;  // standard output, line breaks as "\n"
  std::string errors;
};

// Runs kelmora.exe with the arguments and waits for it.
RunResult RunFrontEnd(const std::string& arguments);
