/*
 * Runs an embedded Python script with olefile over a compound file, parses the lines it leaves in
 * a text file and compares them with what ReadCompoundFile gives for the same file. RunDumpScript
 * is the shared way in: ReadElements asks it for elements, with or without stream bytes, and
 * TreesWithIndependentReader for the shape of the storages' trees. Errors travel as exceptions up
 * to ExpectIndependentReaderAgrees, which turns them into test failures.
 */
#include "independent_reader.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "linux_host.h"
#include "temporary_directory.h"

namespace {

// Writes one line per element: "S" or "F", the path as the hex of each name's UTF-16LE bytes
// joined by "/", and for a stream the hex of its bytes (none with the mode "names"); or one line
// "E reason". The entry's own name bytes are used, not olefile's decoded name, so that a name no
// decoder accepts still compares. With the mode "depths", one line per storage instead: "D", its
// path, the number of its elements and the depth of their tree.
const char kDumpScript[] = R"(import sys
import olefile

def walk(ole, entry, prefix, lines, mode):
    for kid in entry.kids:
        path = prefix + [kid.name_utf16.hex()]
        if kid.entry_type == olefile.STGTY_STORAGE:
            lines.append('S ' + '/'.join(path))
            walk(ole, kid, path, lines, mode)
        elif kid.entry_type == olefile.STGTY_STREAM:
            data = b'' if mode == 'names' else ole._open(kid.isectStart, kid.size).read()
            lines.append('F ' + '/'.join(path) + ' ' + data.hex())

def depths(ole, entry, prefix, lines):
    deepest, pending = 0, [(entry.sid_child, 1)]
    while pending:
        sid, depth = pending.pop()
        if sid == olefile.NOSTREAM or sid >= len(ole.direntries):
            continue
        deepest = max(deepest, depth)
        kid = ole.direntries[sid]
        pending += [(kid.sid_left, depth + 1), (kid.sid_right, depth + 1)]
    lines.append('D ' + ('/'.join(prefix) or '-') + ' ' + str(len(entry.kids)) + ' ' + str(deepest))
    for kid in entry.kids:
        if kid.entry_type == olefile.STGTY_STORAGE:
            depths(ole, kid, prefix + [kid.name_utf16.hex()], lines)

def main():
    mode = sys.argv[3] if len(sys.argv) > 3 else 'all'
    try:
        ole = olefile.OleFileIO(sys.argv[1])
        lines = []
        if mode == 'depths':
            depths(ole, ole.root, [], lines)
        else:
            walk(ole, ole.root, [], lines, mode)
        ole.close()
    except Exception as error:
        lines = ['E ' + type(error).__name__ + ': ' + str(error).replace('\n', ' ')]
    with open(sys.argv[2], 'w') as out:
        out.write('\n'.join(lines) + '\n')

main()
)";

const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// Two digits make one byte; an odd digit at the end is dropped.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The low byte comes first: "4100" becomes the single unit 0x0041, "A". The casts to unsigned char
// keep a byte of 0x80 or more from being sign-extended into the other half of the unit.
std::wstring NameFromHex(const std::string& hex) {
  std::string bytes = FromHex(hex);
  std::wstring name;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    name += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return name;
}

// Splits at "/", which hex digits never contain, so a slash inside an element's name cannot pass
// for a separator. "4100/4200" gives the names A and B. An empty text gives a path of one empty
// name, not an empty path.
ElementPath PathFromHex(const std::string& text) {
  ElementPath path;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    path.push_back(NameFromHex(text.substr(start, slash - start)));
    if (slash == std::string::npos) return path;
    start = slash + 1;
  }
}

// The path starts at index 2, after the letter and a space, and ends at the next space. "S 4100"
// has no second space, so its path runs to the end; "F 4100 6869" gives the name A and the bytes
// "hi". In the mode "names" a stream's line ends with that space, which leaves the bytes empty.
ElementSnapshot ParseLine(const std::string& line) {
  ElementSnapshot element;
  element.isStorage = line[0] == 'S';
  size_t pathEnd = line.find(' ', 2);
  element.path = PathFromHex(line.substr(2, pathEnd == std::string::npos ? std::string::npos : pathEnd - 2));
  if (!element.isStorage && pathEnd != std::string::npos) element.bytes = FromHex(line.substr(pathEnd + 1));
  return element;
}

// The script in the temporary folder, written once per process.
const std::string& ScriptLinuxPath() {
  // Both live until the process ends, so the file outlasts the call and later runs reuse it.
  static TemporaryDirectory scriptFolder;
  static std::string linuxPath;
  if (linuxPath.empty()) {
    WriteFileBytes(scriptFolder / "dump_compound_file.py", kDumpScript);
    linuxPath = LinuxPath(scriptFolder / "dump_compound_file.py");
  }
  return linuxPath;
}

// A file that cannot be opened or holds fewer than 8 bytes counts as no compound file. One held
// open with exclusive sharing is therefore passed over, so WriteTest has to close its panels
// before the folder is searched.
bool HasSignature(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char head[8] = {};
  DWORD read = 0;
  bool result = ReadFile(file, head, sizeof(head), &read, nullptr) && read == 8 && std::string(head, 8) == std::string(kSignature, 8);
  CloseHandle(file);
  return result;
}

void CollectCompoundFiles(const std::string& folder, std::vector<std::string>& files) {
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = data.cFileName;
    if (name == "." || name == "..") continue;
    std::string path = folder + "\\" + name;
    // This test comes before the one for folders because a linked folder carries both attributes.
    // Following it could lead out of the test's folder, or back to a parent and into endless
    // recursion.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      CollectCompoundFiles(path, files);
    else if (HasSignature(path))
      files.push_back(path);
  } while (FindNextFileA(search, &data));
  FindClose(search);
}

// The script's lines for the file in the mode; throws as ReadWithIndependentReader says.
std::vector<std::string> RunDumpScript(const std::string& path, const std::string& mode) {
  static TemporaryDirectory outputFolder;
  static unsigned counter = 0;
  std::string output = outputFolder / ("dump" + std::to_string(++counter) + ".txt");
  std::string linuxFile = LinuxPath(path);
  if (linuxFile.empty()) throw std::runtime_error("no Linux path for " + path);
  std::string reason;
  // The paths stand in single quotes because LinuxCommand::Start wraps the whole command in double
  // ones. A failure here means that Python or the import of olefile failed: when olefile refuses
  // the file, the script still ends with status 0 and reports it in an "E" line, handled below.
  if (!RunLinuxCommand("/usr/bin/python3 '" + ScriptLinuxPath() + "' '" + linuxFile + "' '" + LinuxPath(output) + "' " + mode,
                       reason))
    throw std::runtime_error("olefile could not be run (setup installs python3-olefile): " + reason);
  std::string text = ReadFileBytes(output);
  DeleteFileA(output.c_str());
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    // A file without elements leaves one empty line, which is skipped here and gives an empty
    // result rather than an error. The check also keeps line[0] and substr(2) within the line.
    if (line.size() < 2) continue;
    if (line[0] == 'E') throw std::runtime_error("olefile refuses " + path + ": " + line.substr(2));
    lines.push_back(line);
  }
  return lines;
}

std::vector<ElementSnapshot> ReadElements(const std::string& path, const std::string& mode) {
  std::vector<ElementSnapshot> elements;
  for (const std::string& line : RunDumpScript(path, mode)) elements.push_back(ParseLine(line));
  // ExpectIndependentReaderAgrees compares the two lists position by position, so the order in
  // which olefile walks the entries must not show through.
  std::sort(elements.begin(), elements.end(),
            [](const ElementSnapshot& a, const ElementSnapshot& b) { return a.path < b.path; });
  return elements;
}

}  // namespace

std::vector<ElementSnapshot> ReadWithIndependentReader(const std::string& path) { return ReadElements(path, "all"); }

std::vector<ElementSnapshot> ListWithIndependentReader(const std::string& path) { return ReadElements(path, "names"); }

// The line "D 4100 3 2" describes the storage A with 3 elements in a tree 2 levels deep. The
// script writes "-" for the root, which is turned into an empty path here because PathFromHex
// would make one empty name of an empty text.
std::vector<StorageTree> TreesWithIndependentReader(const std::string& path) {
  std::vector<StorageTree> trees;
  for (const std::string& line : RunDumpScript(path, "depths")) {
    size_t pathEnd = line.find(' ', 2), countEnd = line.find(' ', pathEnd + 1);
    std::string hex = line.substr(2, pathEnd - 2);
    trees.push_back({hex == "-" ? ElementPath() : PathFromHex(hex), std::stoul(line.substr(pathEnd + 1, countEnd - pathEnd - 1)),
                     std::stoul(line.substr(countEnd + 1))});
  }
  return trees;
}

// The service reads first; if it fails there is nothing to compare with, and olefile is not run.
// Each reader has its own try block, so the failure tells which of them could not read the file.
void ExpectIndependentReaderAgrees(const std::string& path) {
  std::vector<ElementSnapshot> service;
  try {
    service = ReadCompoundFile(path);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the storage service does not read " << path << ": " << error.what();
    return;
  }
  try {
    EXPECT_EQ(ReadWithIndependentReader(path), service) << "olefile and the storage service read " << path;
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
}

// Disagreements are recorded as failures rather than thrown, so one bad file does not keep the
// files after it from being checked. A folder without compound files passes.
void ExpectIndependentReaderAgreesOnFolder(const std::string& folder) {
  std::vector<std::string> files;
  CollectCompoundFiles(folder, files);
  for (const std::string& file : files) ExpectIndependentReaderAgrees(file);
}
