// The verbs of the front end: their usage, the options each takes, what each does, and the
// function that runs it. A verb that takes long work to the module is a file of its own.
#pragma once

#include <string>

class StandInHost;
struct Arguments;

// One verb runs as one function: the host's call sequence for it, 0 or a failure's exit code.
using VerbFunction = int (*)(StandInHost& host, const Arguments& arguments);
// A verb the module has no part in runs without the host.
using HostlessVerbFunction = int (*)(const Arguments& arguments);

// For a verb whose every argument names a path on disk.
const int kAllArguments = 1000;

struct VerbUsage {
  const char* verb;
  const char* arguments;
  const char* options;  // the options the verb takes, each followed by a blank
  const char* text;
  VerbFunction run;     // null for the verbs that need no module
  int diskPaths;        // how many of the first arguments name paths on disk, for the module
  HostlessVerbFunction runWithoutHost = nullptr;  // takes its arguments as typed (Arguments::typed)
};

// Null for a verb there is not.
const VerbUsage* FindVerb(const std::string& verb);
bool TakesOption(const VerbUsage& usage, const std::string& option);
// Every verb's usage line, or one verb's with what it does.
std::string Usage(const VerbUsage* only);

// The verbs, each in a file of its own.
int List(StandInHost& host, const Arguments& arguments);
int Info(StandInHost& host, const Arguments& arguments);
int Cat(StandInHost& host, const Arguments& arguments);
int Extract(StandInHost& host, const Arguments& arguments);
int Add(StandInHost& host, const Arguments& arguments);
int Delete(StandInHost& host, const Arguments& arguments);
int MakeStorage(StandInHost& host, const Arguments& arguments);
int Config(StandInHost& host, const Arguments& arguments);
int New(const Arguments& arguments);
int Compact(const Arguments& arguments);
