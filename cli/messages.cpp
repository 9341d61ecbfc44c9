#include "messages.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>
#include <vector>

#include "stand_in_host.h"

namespace {

bool verboseFailures = false;

// The boxes' lines since the last look, oldest first: how the module reports a failure.
std::vector<std::string> WarningLines(const StandInHost& host) {
  std::vector<std::string> lines;
  for (const MessageCall& box : host.Boxes())
    if ((box.flags & FMSG_WARNING) != 0)
      for (const std::string& line : box.Lines()) lines.push_back(line);
  return lines;
}

// The module's line without the name of the entry point it failed in: "GetFiles: text" gives
// "text"; a line that is only an entry point and a number says nothing a person can use.
std::optional<std::string> PlainModuleText(const std::string& line) {
  size_t colon = line.find(": ");
  std::string head = line.substr(0, colon);
  bool entryPoint = !head.empty() && std::all_of(head.begin(), head.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }) &&
                    std::isupper(static_cast<unsigned char>(head[0])) != 0;
  if (colon != std::string::npos && entryPoint) return line.substr(colon + 2);
  if (line.find(" #") != std::string::npos) return std::nullopt;
  return line;
}

}  // namespace

void Require(bool condition, const char* text) {
  if (!condition) throw UsageError{text};
}

TypedPaths& Typed() {
  static TypedPaths paths = TypedPaths::FromEnvironment();
  return paths;
}

const TerminalText& Terminal() {
  static const TerminalText terminal(Typed().FromUnixShell());
  return terminal;
}

std::string Shown(const std::string& oem) { return Terminal().FromWide(Typed().Spell(OemToWide(oem))); }

std::string Quoted(const std::string& name) { return "`" + name + "`"; }

std::string ElementCount(size_t count) { return std::to_string(count) + (count == 1 ? " element" : " elements"); }

void SetVerbose(bool verbose) { verboseFailures = verbose; }

std::string ModuleTextOr(const StandInHost& host, const std::string& fallback) {
  std::vector<std::string> lines = WarningLines(host);
  std::optional<std::string> text = lines.empty() ? std::nullopt : PlainModuleText(lines.back());
  return text ? *text : fallback;
}

int Fail(const StandInHost& host, const std::string& fallback) { return FailWith(host, ModuleTextOr(host, fallback)); }

int FailWith(const StandInHost& host, const std::string& text) {
  std::cerr << "kelmora: " << Shown(text) << "\n";
  if (verboseFailures)
    for (const std::string& line : WarningLines(host)) std::cerr << "kelmora: the module says: " << Shown(line) << "\n";
  return kFailed;
}

int Report(const std::string& oem) {
  std::cerr << "kelmora: " << Shown(oem) << "\n";
  return kFailed;
}

bool Confirmed(const std::string& question) {
  std::string reply = Answer(question, "y/N");
  return reply == "y" || reply == "Y" || reply == "yes";
}

std::string Answer(const std::string& question, const char* choices) {
  std::cerr << Shown(question) << " [" << choices << "] " << std::flush;
  std::string reply;
  std::getline(std::cin, reply);
  // Input that ends without an answer leaves the question's line open.
  if (std::cin.eof() && reply.empty()) std::cerr << "\n";
  while (!reply.empty() && (reply.back() == '\r' || reply.back() == ' ')) reply.pop_back();
  return reply;
}
