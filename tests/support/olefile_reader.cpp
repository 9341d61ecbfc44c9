/*
 * Brings a compound file as olefile reads it, and elements read through the storage service, to
 * the same sorted text, so that a test can compare two strings. The line format exists twice, in
 * the embedded script and in OlefileLines with its helpers; a change to one needs the same change
 * in the other.
 */
#include "olefile_reader.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "linux_host.h"
#include "temporary_directory.h"

namespace {

// Written to a file and run from there: the Linux command line must hold no double quotes.
const char kScript[] =
    "import sys, zlib, olefile\n"
    "def name(text):\n"
    "    return ''.join(c if 32 <= ord(c) < 127 else '\\\\x%04X' % ord(c) for c in text)\n"
    "ole = olefile.OleFileIO(sys.argv[1])\n"
    "lines = []\n"
    "for path in ole.listdir(streams=True, storages=True):\n"
    "    text = '/'.join(name(part) for part in path)\n"
    "    if ole.get_type(path) == olefile.STGTY_STORAGE:\n"
    "        lines.append(text + '/')\n"
    "    else:\n"
    "        data = ole.openstream(path).read()\n"
    "        lines.append('%s %d %08x' % (text, len(data), zlib.crc32(data) & 0xffffffff))\n"
    "sys.stdout.write(''.join(line + '\\n' for line in sorted(lines)))\n";

// Gives the same value as the script's zlib.crc32, one bit at a time. 0u - (crc & 1u) is all ones
// when the low bit is set and zero otherwise, so the constant is mixed in only for a set bit.
// Empty input gives 0.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The unit 5 followed by "A" gives "\x0005A", as the script's name() does.
std::string Printable(const std::wstring& name) {
  std::string text;
  for (wchar_t unit : name) {
    char code[16];
    if (unit >= 32 && unit < 127) {
      text += static_cast<char>(unit);
    } else {
      wsprintfA(code, "\\x%04X", static_cast<unsigned>(unit));
      text += code;
    }
  }
  return text;
}

}  // namespace

std::string ReadWithOlefile(const std::string& path, std::string& reason) {
  TemporaryDirectory folder;
  std::string script = folder / "read.py", output = folder / "lines.txt";
  WriteFileBytes(script, kScript);
  if (!RunLinuxCommand("/usr/bin/python3 " + LinuxPath(script) + " '" + LinuxPath(path) + "' > " + LinuxPath(output),
                       reason))
    return "";
  return ReadFileBytes(output);
}

std::string OlefileLines(const std::vector<ElementSnapshot>& elements) {
  std::vector<std::string> lines;
  for (const ElementSnapshot& element : elements) {
    std::string text;
    for (const std::wstring& part : element.path) text += (text.empty() ? "" : "/") + Printable(part);
    if (element.isStorage) {
      lines.push_back(text + "/");
    } else {
      char numbers[32];
      wsprintfA(numbers, " %u %08x", static_cast<unsigned>(element.bytes.size()), Crc32(element.bytes));
      lines.push_back(text + numbers);
    }
  }
  // The finished lines are sorted, not the paths, to match sorted(lines) in the script.
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}
