// Commands of the Linux machine under the Windows layer, for the few tests that need what only
// that side can make: symbolic links and a small file system.
#pragma once

#include <string>

// The Linux path of a Windows path, or empty when not running under the Windows layer.
std::string LinuxPath(const std::string& windowsPath);

// Runs the command with /bin/sh and waits for it; false, with the reason, when it cannot be run
// or fails. The command must not hold double quotes.
bool RunLinuxCommand(const std::string& command, std::string& reason);

// A command of the Linux side that runs beside the test (another program writing, say): Start
// returns at once, Wait until the command has ended. Both false, with the reason, when it cannot
// be run or fails.
class LinuxCommand {
 public:
  bool Start(const std::string& command, std::string& reason);
  bool Wait(std::string& reason);

 private:
  std::string command;
  std::string status;  // the file in which the command leaves its exit status
};

// A tmpfs of the given size mounted on a fresh folder, unmounted and removed when the object
// ends. Mounting needs root and a kernel that allows it: Mounted() says whether it worked, and
// Reason() why not.
class SmallDisk {
 public:
  explicit SmallDisk(unsigned kilobytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted; }
  const std::string& Reason() const { return reason; }
  // The mounted folder as the Windows layer sees it, without a final backslash.
  const std::string& Path() const { return path; }
  std::string operator/(const std::string& name) const { return path + "\\" + name; }
  // Makes the file system read-only until it is unmounted; false, with the reason, when refused.
  bool RemountReadOnly(std::string& reason) const;

 private:
  std::string linuxPath;
  std::string path;
  std::string reason;
  bool mounted = false;
};
