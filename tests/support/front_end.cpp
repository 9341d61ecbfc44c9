/*
 * Starts kelmora.exe from the running program's own folder, with NUL as its input and a separate
 * pipe for each of its two outputs. The parent alternates between a short wait on the process and
 * emptying both pipes, so a child with much to print does not stay stuck on a full pipe. Failures
 * to create a pipe or start the program are thrown as string literals.
 */
#include "front_end.h"

#include <windows.h>

namespace {

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  // Keeps the trailing backslash, so that a file name can be appended directly.
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Moves what the pipe holds now into the text, without waiting for more.
void ReadAvailable(HANDLE pipe, std::string& text) {
  DWORD available = 0;
  // ReadFile on an empty pipe would block while a writing end is open, so it is called only when
  // bytes are waiting.
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    char buffer[512];
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) || read == 0) return;
    text.append(buffer, read);
  }
}

std::string WithoutCarriageReturns(const std::string& text) {
  std::string plain;
  for (char c : text)
    if (c != '\r') plain += c;
  return plain;
}

}  // namespace

RunResult RunFrontEnd(const std::string& arguments) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE outputRead, outputWrite, errorsRead, errorsWrite;
  RunResult result;
  if (!CreatePipe(&outputRead, &outputWrite, &inherit, 0)) throw "CreatePipe failed";
  if (!CreatePipe(&errorsRead, &errorsWrite, &inherit, 0)) throw "CreatePipe failed";
  // The pipes were created inheritable at both ends; the reading ends are taken back for the
  // parent alone.
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errorsRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outputWrite;
  startup.hStdError = errorsWrite;
  std::string program = ProgramFolder() + "kelmora.exe";
  std::string commandLine = "\"" + program + "\" " + arguments;
  PROCESS_INFORMATION process = {};
  BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &startup, &process);
  CloseHandle(outputWrite);
  CloseHandle(errorsWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (started) {
    // Read until the child has ended, not until the pipes close: the desktop process that the
    // Windows layer starts for the first program of a session may hold the writing ends too.
    bool ended = false;
    while (!ended) {
      // The wait comes before the reads, so the pass that sees the end still collects what the
      // child wrote last.
      ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
      ReadAvailable(outputRead, result.output);
      ReadAvailable(errorsRead, result.errors);
    }
    result.output = WithoutCarriageReturns(result.output);
    result.errors = WithoutCarriageReturns(result.errors);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outputRead);
  CloseHandle(errorsRead);
  if (!started) throw "kelmora.exe could not be started";
  return result;
}

