/*
 * Starts shell commands on the Linux side through CreateProcess and learns how they ended from a
 * status file that the shell leaves under /tmp. LinuxCommand::Start must come before Wait, since
 * it sets the path that Wait polls. RunLinuxCommand does both in turn, and SmallDisk uses it to
 * mount, remount and unmount its file system.
 */
#include "linux_host.h"

#include <windows.h>

#include "temporary_directory.h"

namespace {

// Wait counts only its sleeps: 20000 / 20 makes 1000 polls before it gives up.
const DWORD kCommandMilliseconds = 20000;
const DWORD kPollMilliseconds = 20;

// The Windows layer's own Unix-path conversion; absent on Windows itself.
typedef char*(CDECL* UnixFileName)(const wchar_t*);

// The process number keeps apart test programs running at once, the counter the names within one:
// "status" may give "/tmp/kelmora-status-312-1".
std::string Unique(const char* what) {
  static unsigned counter = 0;
  return std::string("/tmp/kelmora-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

// Drive Z: of the Windows layer is the Linux root.
std::string WindowsPathOfRoot(const std::string& linuxPath) {
  std::string path = "Z:" + linuxPath;
  for (char& character : path)
    if (character == '/') character = '\\';
  return path;
}

}  // namespace

std::string LinuxPath(const std::string& windowsPath) {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto convert = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (convert == nullptr) return "";
  std::wstring wide(windowsPath.begin(), windowsPath.end());
  char* converted = convert(wide.c_str());
  if (converted == nullptr) return "";
  std::string path = converted;
  // The converted name is allocated on the process heap and belongs to the caller.
  HeapFree(GetProcessHeap(), 0, converted);
  return path;
}

bool RunLinuxCommand(const std::string& command, std::string& reason) {
  LinuxCommand running;
  return running.Start(command, reason) && running.Wait(reason);
}

bool LinuxCommand::Start(const std::string& text, std::string& reason) {
  if (LinuxPath("C:\\").empty()) {
    reason = "not running under the Windows layer";
    return false;
  }
  command = text;
  // A program of the Linux side started from here cannot be waited for, so it leaves its exit
  // status in a file, written under another name and renamed when complete.
  status = Unique("status");
  // The parentheses run the command in a subshell, so the redirection covers all of it and an
  // "exit" inside it still lets the status be written. A redirection within the command, as
  // ReadWithOlefile uses, still takes effect.
  std::string line = "/bin/sh -c \"(" + command + ") >/dev/null 2>&1; echo $? >" + status + ".part; mv " +
                     status + ".part " + status + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    reason = "/bin/sh cannot be started from here (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  return true;
}

bool LinuxCommand::Wait(std::string& reason) {
  std::string statusFile = WindowsPathOfRoot(status);
  for (DWORD waited = 0; waited < kCommandMilliseconds; waited += kPollMilliseconds) {
    if (PathExists(statusFile)) {
      std::string code = ReadFileBytes(statusFile);
      DeleteFileA(statusFile.c_str());
      // Success reads as "0" and a newline, two characters; "1" or "127" falls through to the
      // failure.
      if (code.rfind("0", 0) == 0 && code.size() <= 2) return true;
      reason = "'" + command + "' failed with status " + code;
      return false;
    }
    Sleep(kPollMilliseconds);
  }
  reason = "'" + command + "' did not finish";
  return false;
}

SmallDisk::SmallDisk(unsigned kilobytes) : linuxPath(Unique("small-disk")) {
  path = WindowsPathOfRoot(linuxPath);
  mounted = RunLinuxCommand("mkdir " + linuxPath + " && mount -t tmpfs -o size=" + std::to_string(kilobytes) +
                                "k tmpfs " + linuxPath,
                            reason);
  // The folder may have been made before the mount was refused, so it is removed here. The
  // separate string keeps the reason of the failed mount from being overwritten.
  if (!mounted) {
    std::string ignored;
    RunLinuxCommand("rmdir " + linuxPath, ignored);
  }
}

SmallDisk::~SmallDisk() {
  std::string ignored;
  // The unmount has to come first: rmdir cannot remove a folder that is still a mount point.
  if (mounted) RunLinuxCommand("umount " + linuxPath, ignored);
  RunLinuxCommand("rmdir " + linuxPath, ignored);
}

bool SmallDisk::RemountReadOnly(std::string& reason) const {
  return RunLinuxCommand("mount -o remount,ro " + linuxPath, reason);
}
