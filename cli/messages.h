// How the front end speaks to the user: failures it finds itself, failures the module reported in
// its boxes, and questions. Texts are in the module's code page until they are printed, then in
// the terminal's, with paths spelled as the user typed them.
#pragma once

#include <cstddef>
#include <string>

#include "code_pages.h"
#include "typed_paths.h"

class StandInHost;

const int kFailed = 1;
const int kUsageError = 2;

// Wrong arguments: the message, then the verb's usage.
struct UsageError {
  std::string text;
};

// A failure the front end finds itself, in the terminal's terms (wide), before or without the
// module.
struct Failure {
  std::wstring text;
};

// A failure the module reports in its boxes: the message is the module's own text, or this one
// (in the module's code page) where the module gave none a person can use; or this one alone
// where it holds the module's words already. --verbose adds the module's lines to either.
struct ModuleFailure {
  std::string text;
  bool holdsModuleText = false;
};

void Require(bool condition, const char* text);

// What the Unix wrapper tells about the paths the user typed; nothing when started from Windows.
TypedPaths& Typed();
const TerminalText& Terminal();
// A text of the module's code page for the terminal, its paths as the user typed them.
std::string Shown(const std::string& oem);
std::string Quoted(const std::string& name);
std::string ElementCount(size_t count);

// --verbose: a failure's message is followed by the module's own lines.
void SetVerbose(bool verbose);

// A failure the module reported: its text without the entry point's name, or the fallback
// where it gave only a number; with --verbose its own lines as well. Gives the exit code.
int Fail(const StandInHost& host, const std::string& fallback);
// The failure's text as it is, then with --verbose the module's lines.
int FailWith(const StandInHost& host, const std::string& text);
// A failure the front end finds itself, with no box of the module behind it.
int Report(const std::string& oem);
// The text of the module's last box without the entry point's name, or the fallback where it
// showed none or gave only a number.
std::string ModuleTextOr(const StandInHost& host, const std::string& fallback);

// Asks on the terminal's error stream, which a script's output does not take; yes only for an
// answer of yes.
bool Confirmed(const std::string& question);
// The same with the choices given (as "y/N/a"): the answer as typed, empty at the end of input.
std::string Answer(const std::string& question, const char* choices);
