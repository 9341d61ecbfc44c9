// Damaged compound files driven through the module as a user would: open, list every storage,
// extract everything, delete one element in a copy, close. The module must never crash or hang,
// must show at most one warning box per failed call, and must write nothing outside the
// campaign's own folder.
#pragma once

#include <string>
#include <vector>

class StandInHost;

struct CampaignFigures {
  int cases = 0;
  int opened = 0;
  int declined = 0;
  int refusedWithBox = 0;       // declined cases whose opening showed one box: a loop was found
  int failedWithBox = 0;        // cases in which at least one call failed with its box
  int callsWithSeveralBoxes = 0;  // calls that showed more than one box: must stay 0
  int writtenOutside = 0;       // entries that appeared outside the extraction folder: must stay 0
  std::vector<std::string> findings;
  // Files on which the storage service itself hangs or crashes, without the module: kept in
  // the folder "findings" beside the program and not given to the module.
  std::vector<std::string> serviceFindings;
  // Of those, the files on which the module, run on its own in a process of its own, does not
  // return either: must stay empty.
  std::vector<std::string> moduleHangs;

  std::string Summary() const;
};

// One damaged file: the bytes and how they were made.
struct DamagedFile {
  std::string name;
  std::string bytes;
};

// The damaged files for a seed: truncations at many offsets, bytes changed in the header, the
// allocation tables and the directory sectors, an empty file, the signature followed by
// garbage, directory entries with out-of-range sizes, looping links and names without
// terminator. `count` random cases are added to the fixed ones.
std::vector<DamagedFile> MakeDamagedFiles(const std::vector<std::string>& bases, unsigned seed, int count);

// Runs kelmora-probe (the storage service's calls alone: open, walk every storage, read every
// stream, destroy one element) on the file beside the running program, or, given a name, only
// the lookup of that name in the root; gives "" when the service came through, otherwise why not
// (it did not return in a few seconds, or its exit code).
std::string ProbeServiceAlone(const std::string& file, const std::string& lookedUp = "");

// Runs every file through the module in `folder` (which it owns and empties), each after the
// storage service alone has been tried on it by kelmora-probe beside the running program. A file
// on which the service alone hangs is first run through the module in a process of its own
// (kelmora-fuzz --module-only beside the running program), and only then, when that returned, in
// this one; `probeFirst` false runs the module at once.
CampaignFigures RunCampaign(StandInHost& host, const std::vector<DamagedFile>& files,
                            const std::string& folder, bool probeFirst = true);

// From here on, an access violation or a case that takes longer than the limit ends the
// process with a line that names the case and, for a crash, the module it happened in.
void GuardAgainstCrashesAndHangs(unsigned secondsPerCase);
void SetCurrentCase(const std::string& name);
