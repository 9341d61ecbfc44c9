/*
 * Keeps the verbs in one table and answers from it which entry a verb has, whether that entry
 * takes an option, and what usage text to print. FindVerb gives a pointer into the table, and
 * Usage picks its entry by comparing such addresses, so the pointer it is given must come from
 * FindVerb or be null. The table's order is also the order of the printed usage.
 */
#include "verb_table.h"

#include <cstring>

#include "compact_file.h"

namespace {

// In the options string each option is followed by a space, the last one too, because TakesOption
// searches for the option with its space. Verbs that work through the host have their function
// before the number; new and compact need no host, so they put null there and their function last.
// help names no function at all, so a caller has to handle it before calling through an entry.
const VerbUsage kVerbs[] = {
    {"list", "FILE [PATH] [--path P] [--recursive] [--json]", "--path --recursive --json ",
     "Lists a storage as the panel shows it: name, size or <Folder>, and the time of the last\n"
     "change in UTC, none when the file keeps none. --recursive lists every storage below it\n"
     "too, each element by its path; --json prints one JSON document for scripts.\n", List, 1},
    {"info", "FILE [PATH] [--path P] [--json]", "--path --json ",
     "Prints what the panel says about itself: title, file, current directory, format and the\n"
     "lines of the information panel; then what the file is: the kind of document, the root's\n"
     "class id, how many storages, streams and bytes it holds, and its summary properties\n"
     "(title, subject, author, keywords, comments, last saved by, revision, application,\n"
     "created and saved times, category, manager, company).\n", Info, 1},
    {"cat", "FILE STREAM [--path P]", "--path ",
     "Writes the bytes of one stream to standard output, copied out by the module as for the\n"
     "host's viewer.\n", Cat, 1},
    {"extract", "FILE DEST [ITEM...] [--path P] [--move] [--yes] [--stored-names]",
     "--path --move --yes --stored-names ",
     "Copies (or moves) elements into the folder DEST; without ITEMs, all of the storage.\n"
     "A move asks first unless --yes. Files and folders are named as the panel names them on\n"
     "disk; --stored-names gives each the element's own name instead, where a file name can\n"
     "hold it.\n", Extract, 2},
    {"add", "FILE SOURCE... [--path P] [--move]", "--path --move ",
     "Copies (or moves) files and folders into the storage.\n", Add, kAllArguments},
    {"delete", "FILE ITEM... [--path P] [--yes]", "--path --yes ",
     "Deletes elements; asks first unless --yes.\n", Delete, 1},
    {"mkdir", "FILE NAME [--path P]", "--path ", "Creates a new empty storage, as F7 does.\n", MakeStorage, 1},
    {"new", "FILE [--force]", "--force ",
     "Makes FILE an empty compound file; an existing file is replaced only with --force.\n", nullptr, 0, New},
    {"compact", "FILE", "", kCompactText, nullptr, 0, Compact},
    {"config", "[--enabled on|off]", "--enabled ",
     "Prints whether Enter opens compound files, as stored after changing it with --enabled.\n", Config, 0},
    {"help", "[VERB]", "", "Prints the usage of every verb, or of one verb with what it does.\n", nullptr, 0},
};

const char kPathText[] =
    "PATH and P name a storage inside FILE, its parts joined by backslashes. Names are given as\n"
    "list prints them: a character that the code page cannot hold as [N], N its UTF-16 code.\n";
const char kUsageTail[] =
    "-- ends the options; --verbose adds the module's own text to a failure's message.\n"
    "kelmora help [VERB] and kelmora VERB --help print this; kelmora --version the versions.\n";

}  // namespace

// The match is exact, letter case included; an unknown or empty verb gives null.
const VerbUsage* FindVerb(const std::string& verb) {
  for (const VerbUsage& usage : kVerbs)
    if (verb == usage.verb) return &usage;
  return nullptr;
}

// The added space keeps a shortened option from matching: `--pa` is searched for as `--pa ` and is
// not found in `--path `. Pass the option with its dashes, since the start of the match is not
// checked.
bool TakesOption(const VerbUsage& usage, const std::string& option) {
  return std::strstr(usage.options, (option + " ").c_str()) != nullptr;
}

std::string Usage(const VerbUsage* only) {
  std::string text;
  for (const VerbUsage& usage : kVerbs) {
    if (only != nullptr && only != &usage) continue;
    // text is empty only before the first line printed, whichever entry that is, so a single verb
    // from the end of the table gets `usage: ` too. The seven spaces are as wide as that word,
    // which lines up the later verbs.
    text += std::string(text.empty() ? "usage: " : "       ") + "kelmora " + usage.verb + " " +
            usage.arguments + "\n";
  }
  if (only != nullptr) text += only->text;
  // The note on paths goes with the full list and with a verb that takes --path; `help new`, for
  // one, leaves it out.
  if (only == nullptr || TakesOption(*only, "--path")) text += kPathText;
  return text + kUsageTail;
}
