// kelmora: the plugin without its host. Drives the real module through the stand-in host in the
// host's own call order, so that a user or a script can list, read, extract, add, delete and
// create storages in a compound file. Each verb is a file of its own (verb_*.cpp); this file
// reads the command line, runs the verb and turns its failures into messages and exit codes.
#include <fcntl.h>
#include <io.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "interruption.h"
#include "messages.h"
#include "stand_in_host.h"
#include "verb_table.h"

namespace {

// The versions of the front end and of the module it drives, as the module's version record says.
int Version() {
  std::cout << "kelmora " << KELMORA_VERSION << "\n";
  std::string module = DefaultModulePath();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(module.c_str(), &handle);
  std::vector<char> record(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size == 0 || !GetFileVersionInfoA(module.c_str(), 0, size, record.data()) ||
      !VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr)
    return Report("the module " + module + " has no version record");
  std::cout << "Kelmora.dll " << HIWORD(fixed->dwFileVersionMS) << "." << LOWORD(fixed->dwFileVersionMS) << "."
            << HIWORD(fixed->dwFileVersionLS) << "\n";
  return 0;
}

// The folder made for a copy, removed again unless the verb succeeds (and then only if empty,
// which a failed copy may leave it or not).
class MadeFolder {
 public:
  explicit MadeFolder(const std::wstring& path) : path(path) {}
  ~MadeFolder() {
    if (!path.empty() && !kept) RemoveDirectoryW(path.c_str());
  }
  MadeFolder(const MadeFolder&) = delete;
  MadeFolder& operator=(const MadeFolder&) = delete;
  void Keep() { kept = true; }

 private:
  std::wstring path;
  bool kept = false;
};

int Run(const std::vector<std::wstring>& words) {
  std::string first = words.empty() ? "" : WideToUtf8(words[0]);
  if (first == "--version") return Version();
  if (first == "--help" || first == "-h") return Run({L"help"});
  Arguments arguments = Parse(words);
  SetVerbose(arguments.verbose);
  const VerbUsage* verb = FindVerb(arguments.verb);
  if (verb == nullptr) throw UsageError{"unknown verb " + arguments.verb};
  if (arguments.verb == "help" && !arguments.help) {
    Require(arguments.positional.size() <= 1, "help takes one VERB");
    const VerbUsage* about = arguments.positional.empty() ? nullptr : FindVerb(arguments.positional[0]);
    if (!arguments.positional.empty() && about == nullptr) throw UsageError{"unknown verb " + arguments.positional[0]};
    std::cout << Usage(about);
    return 0;
  }
  if (arguments.help) {
    std::cout << Usage(verb);
    return 0;
  }
  if (verb->runWithoutHost != nullptr) return verb->runWithoutHost(arguments);
  HostOptions options;
  options.rootKey = "Software\\Far\\Plugins";
  StandInHost host(options);
  host.AcknowledgeWarnings(true);
  MadeFolder madeFolder(arguments.createdFolder);
  int result;
  try {
    result = verb->run(host, arguments);
  } catch (const ModuleFailure& failure) {
    result = failure.holdsModuleText ? FailWith(host, failure.text) : Fail(host, failure.text);
  }
  for (const std::string& violation : host.Violations()) {
    std::cerr << "kelmora: the module broke the host interface: " << violation << "\n";
    result = kFailed;
  }
  // A verb that ends after the user asked it to stop says so: the work is done, but the user
  // did not wait for it.
  if (result == 0) StopIfRequested();
  if (result == 0) madeFolder.Keep();
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // A Unix shell wants its own line ends.
  if (Typed().FromUnixShell()) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
  InterruptionWatch watch;
  std::vector<std::wstring> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return Run(words);
  } catch (const Interrupted& interrupted) {
    std::cerr << "kelmora: interrupted";
    if (interrupted.counted) std::cerr << ": " << interrupted.done << " of " << interrupted.total << " items done";
    std::cerr << ", the document is whole\n";
    return kInterruptedExitCode;
  } catch (const UsageError& error) {
    std::cerr << "kelmora: " << error.text << "\n" << Usage(words.empty() ? nullptr : FindVerb(WideToUtf8(words[0])));
    return kUsageError;
  } catch (const Failure& failure) {
    std::cerr << "kelmora: " << Terminal().FromWide(Typed().Spell(failure.text)) << "\n";
    return kFailed;
  } catch (const std::exception& error) {
    // The stand-in host's texts name files in the module's code page.
    std::cerr << "kelmora: " << Shown(error.what()) << "\n";
    return kFailed;
  }
}
