#include "corruption_campaign.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <cctype>
#include <set>
#include <stdexcept>

#include "stand_in_host.h"
#include "temporary_directory.h"

namespace {

// The array also holds a terminating zero, so its user passes the length 8.
const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// Links in a damaged file may make folders contain themselves. These two limits, on depth and on
// folders tried, keep Walk finite.
const int kMaxDepth = 16;
const int kMaxItemsWalked = 2000;
const unsigned kProbeSeconds = 5;
const int kProbeStarts = 3;
// The module reads the whole file before the service is asked: it gets more time than the
// service alone.
const unsigned kModuleSeconds = 15;

// A read past the end gives 0xFFFFFFFF, which SectorOffset turns into npos, so a file too short
// for its header needs no test of its own. The copy by memcpy allows any alignment.
uint32_t Read32(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0xFFFFFFFF;
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// A write that does not fit is dropped, which leaves the bytes as they were.
void Write32(std::string& bytes, size_t at, uint32_t value) {
  if (at + 4 <= bytes.size()) std::memcpy(&bytes[at], &value, 4);
}

void Write64(std::string& bytes, size_t at, uint64_t value) {
  if (at + 8 <= bytes.size()) std::memcpy(&bytes[at], &value, 8);
}

// The header keeps the sector size as a power of two at offset 30. A shift of 12 gives 4096; any
// other value, or a file under 32 bytes, counts as 512, so the result is never zero.
size_t SectorSize(const std::string& bytes) {
  uint16_t shift = 9;
  if (bytes.size() >= 32) std::memcpy(&shift, bytes.data() + 30, 2);
  return shift == 12 ? 4096 : 512;
}

// Where sector `sector` starts, or npos when it lies outside the file.
size_t SectorOffset(const std::string& bytes, uint32_t sector) {
  size_t size = SectorSize(bytes);
  // The header fills the place of one sector, hence the + 1: with 512-byte sectors, sector 0
  // starts at 512 and sector 3 at 2048.
  size_t offset = (static_cast<size_t>(sector) + 1) * size;
  return sector >= 0xFFFFFFFA || offset >= bytes.size() ? std::string::npos : offset;
}

// Offset 48 of the header holds the first directory sector, and offset 76 the first sector of the
// allocation table.
size_t DirectoryOffset(const std::string& bytes) { return SectorOffset(bytes, Read32(bytes, 48)); }
size_t FirstFatOffset(const std::string& bytes) { return SectorOffset(bytes, Read32(bytes, 76)); }

std::string ReadWhole(const std::string& path) { return ReadFileBytes(path); }

// A set, so that listings can be compared by name; a folder that cannot be searched gives an empty
// one.
std::set<std::string> EntriesOf(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileA(search, &data));
  FindClose(search);
  return names;
}

// Zero means that no case is running, and the watchdog then does nothing.
std::atomic<DWORD> caseStart{0};
std::atomic<unsigned> caseLimit{0};
// A fixed buffer, so the crash report can print the name without the heap, which may be damaged by
// then.
char currentCase[256] = "(none)";

// Reports the faults listed below and leaves other exceptions to the system. The process is ended
// at once, without destructors or exit handlers, since its state can no longer be relied on.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
  DWORD code = pointers->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_STACK_OVERFLOW &&
      code != EXCEPTION_ILLEGAL_INSTRUCTION && code != EXCEPTION_INT_DIVIDE_BY_ZERO &&
      code != STATUS_HEAP_CORRUPTION)
    return EXCEPTION_CONTINUE_SEARCH;
  char module[MAX_PATH] = "(unknown module)";
  HMODULE owner = nullptr;
  // Finds the module that holds the faulting address without raising its reference count, so
  // nothing has to be released. An address in no module leaves the text "(unknown module)".
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(pointers->ExceptionRecord->ExceptionAddress), &owner))
    GetModuleFileNameA(owner, module, MAX_PATH);
  std::fprintf(stderr, "CRASH in case %s: exception 0x%08lX inside %s\n", currentCase,
               static_cast<unsigned long>(code), module);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI Watchdog(void*) {
  for (;;) {
    Sleep(1000);
    // Loaded once, so the test for zero and the subtraction see the same value even if the main
    // thread changes it in between. The unsigned subtraction also holds when the tick count wraps:
    // from 0xFFFFFF00 to 0x00000100 is 512 ms.
    DWORD start = caseStart.load();
    if (start != 0 && GetTickCount() - start > caseLimit.load() * 1000) {
      std::fprintf(stderr, "HANG in case %s: no end after %u s\n", currentCase, caseLimit.load());
      std::fflush(stderr);
      TerminateProcess(GetCurrentProcess(), 4);
    }
  }
}

// Counts the boxes one call shows; more than one is a fault of the module.
class BoxCounter {
 public:
  // Remembers the number of boxes at the start of a scope; the destructor takes the difference, so
  // 5 before and 7 after make 2. The scope must therefore enclose a single call to the host or
  // panel, and the references must outlive it.
  BoxCounter(StandInHost& host, CampaignFigures& figures, bool& failed)
      : host(host), figures(figures), failed(failed), before(host.Boxes().size()) {}
  ~BoxCounter() {
    size_t shown = host.Boxes().size() - before;
    // One box is enough to mark the case as failed; only several boxes from one call become a
    // finding.
    if (shown > 0) failed = true;
    if (shown > 1) {
      ++figures.callsWithSeveralBoxes;
      figures.findings.push_back(std::string(currentCase) + ": one call showed " + std::to_string(shown) + " boxes");
    }
  }

 private:
  StandInHost& host;
  CampaignFigures& figures;
  bool& failed;
  size_t before;
};

void Walk(StandInHost& host, PluginPanel& panel, CampaignFigures& figures, bool& failed, int depth,
          int& walked) {
  if (depth > kMaxDepth) return;
  // The names are copied first because entering a folder changes what panel.Items() gives.
  std::vector<std::string> folders;
  for (const PanelItem& item : panel.Items())
    if (item.IsFolder()) folders.push_back(item.name);
  for (const std::string& name : folders) {
    // `walked` is shared by all levels of the recursion, so the limit holds for the whole file and
    // not for each folder.
    if (++walked > kMaxItemsWalked || !panel.IsOpen()) return;
    int entered;
    {
      // The block ends the count before the recursion below, whose calls have counters of their
      // own; otherwise their boxes would be counted twice.
      BoxCounter counter(host, figures, failed);
      entered = panel.SetDirectory(name);
    }
    // A folder that was not entered must not be left either: the ".." below would lead out of the
    // current one.
    if (entered != 1) continue;
    Walk(host, panel, figures, failed, depth + 1, walked);
    BoxCounter counter(host, figures, failed);
    panel.SetDirectory("..");
  }
}

// "error N: the system's text for it".
std::string SystemErrorText(DWORD error) {
  char* text = nullptr;
  // The system allocates the buffer, which is why LocalFree follows. Inserts are ignored because
  // some system texts hold placeholders for which no arguments are given here.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = "error " + std::to_string(error);
  if (length > 0) result += ": " + std::string(text, length);
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

// The job that every program started beside the campaign runs in. Closing it ends any such
// program still running, and it is closed only when this process ends, however that happens (the
// watchdog and the crash report end it at once): none outlives the campaign to hold a file or a
// core into the next run.
HANDLE BesideJob() {
  // Made on the first call and shared by the later ones. If making it throws, the next call tries
  // again.
  static HANDLE job = [] {
    HANDLE created = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (created == nullptr ||
        !SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
      throw std::runtime_error("cannot make the probes' job: " + SystemErrorText(GetLastError()));
    return created;
  }();
  return job;
}

// A program run beside this one must not use this value as its own exit code, as the two could not
// be told apart.
const DWORD kDidNotReturn = 0xFFFFFFFF;

// Runs a program that stands beside the running one with the given arguments; gives its exit
// code, or kDidNotReturn when it was ended after `seconds`.
DWORD RunBeside(const char* programName, const std::string& arguments, unsigned seconds) {
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, MAX_PATH);
  std::string path = program;
  path = path.substr(0, path.find_last_of('\\') + 1) + programName;
  std::string command = "\"" + path + "\" " + arguments;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // Fetched before the process is started, so a failure to make the job leaves no process behind.
  HANDLE job = BesideJob();
  // Now and then, on a loaded machine, the Windows layer gives up on a new process before its
  // start-up is complete (error 1359, "Internal error") through no fault of the program: a start
  // is tried a few times, a second apart, before the campaign cannot run.
  for (int attempt = 1;; ++attempt) {
    // The program starts suspended, so it runs no code, and can start no child of its own, before
    // it is in the job.
    if (CreateProcessA(path.c_str(), &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                       &startup, &process))
      break;
    std::string error = SystemErrorText(GetLastError());
    // The third failure throws, so there are at most two pauses of a second.
    if (attempt == kProbeStarts) throw std::runtime_error("cannot start " + path + ": " + error);
    std::fprintf(stderr, "start %d of %s failed (%s); starting it again\n", attempt, path.c_str(), error.c_str());
    Sleep(1000);
  }
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    std::string error = SystemErrorText(GetLastError());
    // The process is not in the job at this point, so closing the job would not end it; it is
    // ended by hand.
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    throw std::runtime_error("cannot hold " + path + " in the probes' job: " + error);
  }
  ResumeThread(process.hThread);
  DWORD code = kDidNotReturn;
  if (WaitForSingleObject(process.hProcess, seconds * 1000) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    // TerminateProcess only asks for the end. Waiting for it makes sure the program has let go of
    // the file before the caller writes it again.
    WaitForSingleObject(process.hProcess, INFINITE);
  } else {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace

// Gives an empty text when the probe ends with 0, and otherwise a sentence for the findings.
// RunCampaign tells a hang from a crash by searching for the words "does not return", so the
// wording must change in both places together.
std::string ProbeServiceAlone(const std::string& file, const std::string& lookedUp) {
  std::string arguments = "\"" + file + "\"";
  if (!lookedUp.empty()) arguments += " \"" + lookedUp + "\"";
  DWORD code = RunBeside("kelmora-probe.exe", arguments, kProbeSeconds);
  if (code == kDidNotReturn)
    return "the storage service alone does not return within " + std::to_string(kProbeSeconds) + " s";
  if (code == 0) return "";
  char text[64];
  std::snprintf(text, sizeof(text), "the storage service alone ends with 0x%08lX", static_cast<unsigned long>(code));
  return text;
}

namespace {

// The module's whole round on the file, in a process of its own; false when it does not return.
bool ModuleReturns(const std::string& file) {
  // Only running out of time counts as false; an exit code that tells of a failure still counts as
  // a return.
  return RunBeside("kelmora-fuzz.exe", "--module-only \"" + file + "\"", kModuleSeconds) != kDidNotReturn;
}

// Keeps a file on which the service itself fails, named after its case, beside the program.
void KeepFinding(const DamagedFile& damaged) {
  CreateDirectoryA("findings", nullptr);
  std::string name;
  // Characters that may not suit a file name become dashes: "base 0: truncated at 512" gives
  // "base-0--truncated-at-512". The cast is needed because isalnum is undefined for negative
  // values.
  for (char c : damaged.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  WriteFileBytes("findings\\" + name + ".cfb", damaged.bytes);
}

}  // namespace

std::string CampaignFigures::Summary() const {
  // Cases given up before the host opened them are counted in `cases` but neither as opened nor as
  // declined, so those two need not add up to it. Boxes are counted by case in failedWithBox and
  // by call in callsWithSeveralBoxes.
  return "cases " + std::to_string(cases) + ", opened " + std::to_string(opened) + ", declined " +
         std::to_string(declined) + " (refused with a box " + std::to_string(refusedWithBox) + "), failed with a box " + std::to_string(failedWithBox) +
         ", calls with several boxes " + std::to_string(callsWithSeveralBoxes) +
         ", entries written outside " + std::to_string(writtenOutside) +
         ", files on which the storage service alone hangs or crashes " + std::to_string(serviceFindings.size()) +
         ", files on which the module hangs " + std::to_string(moduleHangs.size());
}

std::vector<DamagedFile> MakeDamagedFiles(const std::vector<std::string>& bases, unsigned seed, int count) {
  // The same bases, seed and count give the same files, since the standard fixes the sequence of
  // mt19937. Each draw shifts the later ones, so a new draw in the middle changes the cases after
  // it.
  std::mt19937 random(seed);
  std::vector<DamagedFile> files;
  files.push_back({"empty file", ""});
  files.push_back({"signature and garbage", [&] {
                     std::string bytes(kSignature, 8);
                     for (int i = 0; i < 4096; ++i) bytes += static_cast<char>(random());
                     return bytes;
                   }()});
  for (size_t b = 0; b < bases.size(); ++b) {
    const std::string original = ReadWhole(bases[b]);
    const std::string tag = "base " + std::to_string(b) + ": ";
    size_t sector = SectorSize(original);
    // Cuts inside the header and on, just before and just after sector borders. For a base shorter
    // than a sector the subtraction wraps to a huge number, which the test below drops.
    for (size_t at : {size_t(1), size_t(8), size_t(76), sector - 1, sector, sector + 1, 2 * sector,
                      original.size() / 2, original.size() - sector, original.size() - 1})
      if (at < original.size()) files.push_back({tag + "truncated at " + std::to_string(at), original.substr(0, at)});

    size_t directory = DirectoryOffset(original);
    size_t fat = FirstFatOffset(original);
    if (directory != std::string::npos) {
      // The first entries after the root: sizes and start sectors out of range, names without
      // terminator, links that point back at themselves.
      for (int entry = 1; entry <= 3; ++entry) {
        // Directory entries take 128 bytes and entry 0 is the root. Even a 512-byte sector holds
        // four of them, so entries 1 to 3 lie in the first directory sector.
        size_t at = directory + 128 * entry;
        std::string bytes = original;
        Write64(bytes, at + 120, 0x7FFFFFFFFFFFFFFFull);
        files.push_back({tag + "entry " + std::to_string(entry) + " huge size", bytes});
        bytes = original;
        Write32(bytes, at + 116, 0x00FFFFF0);
        files.push_back({tag + "entry " + std::to_string(entry) + " start out of range", bytes});
        bytes = original;
        if (at + 66 <= bytes.size()) {
          // Fills the whole name field and gives its length as 64 bytes, which should include a
          // terminator; the last unit is 0x4141 instead of zero.
          std::memset(&bytes[at], 'A', 64);
          bytes[at + 64] = 64;
          bytes[at + 65] = 0;
        }
        files.push_back({tag + "entry " + std::to_string(entry) + " name without terminator", bytes});
        bytes = original;
        // The left and right sibling links of the entry, both set to its own number.
        Write32(bytes, at + 68, static_cast<uint32_t>(entry));
        Write32(bytes, at + 72, static_cast<uint32_t>(entry));
        files.push_back({tag + "entry " + std::to_string(entry) + " links to itself", bytes});
      }
      std::string bytes = original;
      Write32(bytes, directory + 76, 0);  // the root's child is the root
      files.push_back({tag + "root contains itself", bytes});
    }
    for (int i = 0; i < count; ++i) {
      std::string bytes = original;
      // Region 0 is the header. Regions 1 and 2 fall back to it too when the table or the
      // directory was not found, so `start` is never npos.
      int region = static_cast<int>(random() % 4);
      size_t start = 0, length = 512;
      const char* where = "header";
      if (region == 1 && fat != std::string::npos) start = fat, length = sector, where = "allocation table";
      if (region == 2 && directory != std::string::npos) start = directory, length = sector, where = "directory";
      if (region == 3) start = 0, length = bytes.size(), where = "anywhere";
      // One to eight bytes are set to random values. A new value may equal the old one, so now and
      // then a case may be the same as its base.
      int flips = 1 + static_cast<int>(random() % 8);
      for (int f = 0; f < flips; ++f) {
        size_t at = start + random() % length;
        if (at < bytes.size()) bytes[at] = static_cast<char>(random());
      }
      files.push_back({tag + where + " changed, case " + std::to_string(i), bytes});
    }
  }
  return files;
}

// `folder` is given without a trailing backslash, since its parent is whatever stands before the
// last one. Each case works on "case.cfb" for opening and extracting and on "copy.cfb" for the
// probes and the deletion.
CampaignFigures RunCampaign(StandInHost& host, const std::vector<DamagedFile>& files, const std::string& folder,
                            bool probeFirst) {
  CampaignFigures figures;
  host.AcknowledgeWarnings(true);
  std::string parent = folder.substr(0, folder.find_last_of('\\'));
  // Noted before the first case, so that whatever is new there at the end can be told from what
  // was there already.
  std::set<std::string> parentBefore = EntriesOf(parent);
  std::string file = folder + "\\case.cfb", copy = folder + "\\copy.cfb", out = folder + "\\out";
  const std::set<std::string> allowed = {"case.cfb", "copy.cfb", "out"};

  for (const DamagedFile& damaged : files) {
    SetCurrentCase(damaged.name);
    ++figures.cases;
    bool failed = false;
    RemoveTree(out);
    CreateDirectoryA(out.c_str(), nullptr);
    WriteFileBytes(copy, damaged.bytes);
    std::string verdict = probeFirst ? ProbeServiceAlone(copy) : "";
    bool serviceHangs = verdict.find("does not return") != std::string::npos;
    if (!verdict.empty()) {
      figures.serviceFindings.push_back(damaged.name + ": " + verdict);
      KeepFinding(damaged);
      // A crash of the service alone would take this process with it.
      if (!serviceHangs) continue;
      // Written afresh, so the module gets the damaged bytes whatever the probe has done to the
      // file. It runs in its own process because a hang in this one would make the watchdog end
      // the whole campaign.
      WriteFileBytes(copy, damaged.bytes);
      if (!ModuleReturns(copy)) {
        figures.moduleHangs.push_back(damaged.name);
        continue;
      }
      // Restarts the clock, as the two child processes may have used 5 and 15 seconds of the
      // case's time.
      SetCurrentCase(damaged.name);
    }
    WriteFileBytes(file, damaged.bytes);
    WriteFileBytes(copy, damaged.bytes);

    PluginPanel* panel;
    size_t boxesBefore = host.Boxes().size();
    {
      BoxCounter counter(host, figures, failed);
      panel = host.OpenFile(file);
    }
    if (panel == nullptr) {
      ++figures.declined;
      // The open counts as refused with a box only if it showed exactly one.
      if (host.Boxes().size() == boxesBefore + 1) ++figures.refusedWithBox;
    } else {
      ++figures.opened;
      int walked = 0;
      Walk(host, *panel, figures, failed, 0, walked);
      // The walk may have closed the panel; extraction and closing are then skipped.
      if (panel->IsOpen()) {
        std::vector<std::string> names;
        for (const PanelItem& item : panel->Items()) names.push_back(item.name);
        {
          BoxCounter counter(host, figures, failed);
          panel->GetFiles(names, out + "\\", false, OPM_SILENT);
        }
        BoxCounter counter(host, figures, failed);
        panel->Close();
      }
      PluginPanel* second;
      {
        BoxCounter counter(host, figures, failed);
        second = host.OpenFile(copy);
      }
      if (second != nullptr) {
        if (!second->Items().empty()) {
          BoxCounter counter(host, figures, failed);
          // Deletes just the first element, to make the module write to a damaged file.
          second->DeleteFiles({second->Items().front().name}, OPM_SILENT);
        }
        BoxCounter counter(host, figures, failed);
        second->Close();
      }
    }
    if (failed) ++figures.failedWithBox;
    // Where the service alone hangs, the module is expected to show at least one box; silence is a
    // finding.
    if (serviceHangs && !failed)
      figures.findings.push_back(damaged.name + ": the storage service alone hangs on it, and the module showed no box");
    // A stray entry is not removed, so later cases that get this far count it again. The first
    // finding that names it belongs to the case that wrote it.
    for (const std::string& entry : EntriesOf(folder))
      if (allowed.count(entry) == 0) {
        ++figures.writtenOutside;
        figures.findings.push_back(damaged.name + ": wrote " + entry + " beside the extraction folder");
      }
  }
  SetCurrentCase("(after the campaign)");
  // This must follow SetCurrentCase, which starts the clock; zero keeps the watchdog quiet from
  // here on.
  caseStart = 0;
  for (const std::string& entry : EntriesOf(parent))
    if (parentBefore.count(entry) == 0) {
      ++figures.writtenOutside;
      figures.findings.push_back("wrote " + entry + " beside the campaign's folder");
    }
  return figures;
}

void GuardAgainstCrashesAndHangs(unsigned secondsPerCase) {
  // Set before the thread starts, so the watchdog never sees a limit of zero. With probing on, the
  // limit must exceed the 20 seconds the child processes may take, because the clock runs during
  // them.
  caseLimit = secondsPerCase;
  // Only what nobody handles: the storage service may probe memory under its own handlers.
  SetUnhandledExceptionFilter(ReportCrash);
  // Closing the handle does not stop the thread, which runs until the process ends.
  CloseHandle(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));
}

void SetCurrentCase(const std::string& name) {
  // Longer names are cut to 255 characters. The "%s" keeps percent signs in a name from being read
  // as formats.
  std::snprintf(currentCase, sizeof(currentCase), "%s", name.c_str());
  caseStart = GetTickCount();
}
