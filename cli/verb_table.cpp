#include "verb_table.h"

#include <cstring>

#include "compact_file.h"

namespace {

const VerbUsage kVerbs[] = {
    {"list", "FILE [PATH] [--path P] [--recursive] [--json] [--panel]", "--path --recursive --json --panel ",
     "Lists a storage: name, size or <Folder>, and the time of the last change in UTC, none when\n"
     "the file keeps none. --recursive lists every storage below it too, each element by its\n"
     "path; --json prints one JSON document for scripts; --panel adds the panel's \"..\" row.\n", List, 1},
    {"info", "FILE [PATH] [--path P] [--json] [--panel]", "--path --json --panel ",
     "Prints what the document is: the kind of document, the root's class id, how many storages,\n"
     "streams and bytes it holds, and its summary properties (title, subject, author, keywords,\n"
     "comments, last saved by, revision, application, created and saved times, category,\n"
     "manager, company). With PATH, that storage's class id, state bits, times and counts too.\n"
     "--panel prints what the panel says about itself first: title, file, current directory,\n"
     "format and the lines of the information panel (--json always holds them).\n", Info, 1},
    {"cat", "FILE STREAM [--path P]", "--path ",
     "Writes the bytes of one stream to standard output, copied out by the module as for the\n"
     "host's viewer.\n", Cat, 1},
    {"extract", "FILE DEST [ITEM...] [--path P] [--move] [--yes] [--no-clobber] [--stored-names]",
     "--path --move --yes --no-clobber --stored-names ",
     "Copies (or moves) elements into the folder DEST; without ITEMs, all of the storage.\n"
     "A file that exists in DEST is replaced only after a question (y: yes, a: this and every\n"
     "later one, anything else: keep it); --yes replaces without asking, --no-clobber keeps\n"
     "every existing file. A move asks first unless --yes, and deletes only what it copied.\n"
     "Files and folders are named as the panel names them on disk; --stored-names gives each\n"
     "the element's own name instead, where a file name can hold it and no file has it yet.\n", Extract, 2},
    {"add", "FILE SOURCE... [--path P] [--move]", "--path --move ",
     "Copies (or moves) files and folders into the storage. A move deletes each source file\n"
     "once it is in, and each source folder that is then empty.\n", Add, kAllArguments},
    {"delete", "FILE ITEM... [--path P] [--yes]", "--path --yes ",
     "Deletes elements; asks first unless --yes.\n", Delete, 1},
    {"mkdir", "FILE NAME [--path P]", "--path ", "Creates a new empty storage, as F7 does.\n", MakeStorage, 1},
    {"check", "FILE [--json]", "--json ",
     "Reads the whole file as the module reads it: the structures the module checks before the\n"
     "storage service gets the file, then every stream through the service. Prints what is\n"
     "damaged and where; exits 0 for a whole file, 1 otherwise. Writes nothing.\n", nullptr, 1, Check},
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

const VerbUsage* FindVerb(const std::string& verb) {
  for (const VerbUsage& usage : kVerbs)
    if (verb == usage.verb) return &usage;
  return nullptr;
}

bool TakesOption(const VerbUsage& usage, const std::string& option) {
  return std::strstr(usage.options, (option + " ").c_str()) != nullptr;
}

std::string Usage(const VerbUsage* only) {
  std::string text;
  for (const VerbUsage& usage : kVerbs) {
    if (only != nullptr && only != &usage) continue;
    text += std::string(text.empty() ? "usage: " : "       ") + "kelmora " + usage.verb + " " +
            usage.arguments + "\n";
  }
  if (only != nullptr) text += only->text;
  if (only == nullptr || TakesOption(*only, "--path")) text += kPathText;
  return text + kUsageTail;
}
