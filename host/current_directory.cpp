/*
 * Saves the process-wide current directory, switches to another and switches back on destruction,
 * so nested guards must end in reverse order.
 */
#include "current_directory.h"

#include <windows.h>

#include <stdexcept>

CurrentDirectoryGuard::CurrentDirectoryGuard(const std::string& directory) {
  char buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
  // A length of MAX_PATH or more is the size needed, with no path stored.
  if (length == 0 || length >= MAX_PATH)
    throw std::runtime_error("stand-in host: cannot read the current directory");
  previous.assign(buffer, length);
  if (!SetCurrentDirectoryA(directory.c_str()))
    throw std::runtime_error("stand-in host: cannot make " + directory + " the current directory");
}

CurrentDirectoryGuard::~CurrentDirectoryGuard() { SetCurrentDirectoryA(previous.c_str()); }
