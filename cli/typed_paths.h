// Paths as the user typed them. The Unix wrapper ./kelmora turns every path argument into a
// Windows path on drive Z: and tells the program, in KELMORA_TYPED_PATHS, which Windows path
// stands for which typed one (a line "WINDOWS<tab>TYPED" each), and in KELMORA_SHELL=unix that
// the output goes to a Unix shell. Messages then name the paths as typed, with slashes.
#pragma once

#include <string>
#include <utility>
#include <vector>

class TypedPaths {
 public:
  // What the wrapper said; no pairs and no Unix shell when the program was started from Windows.
  static TypedPaths FromEnvironment();
  TypedPaths(const std::wstring& pairs, bool fromUnixShell);

  bool FromUnixShell() const { return fromUnixShell; }
  // One more Windows path to spell as typed: the other form under which a typed path reaches
  // the module.
  void Add(const std::wstring& windows, const std::wstring& typed);
  // The text with every Windows path that stands for a typed one spelled as typed; what follows
  // it up to the end of the line is the rest of that path, its backslashes become slashes when
  // the typed path came from a Unix shell.
  std::wstring Spell(const std::wstring& text) const;

 private:
  bool fromUnixShell;
  std::vector<std::pair<std::wstring, std::wstring>> windowsToTyped;  // longest Windows path first
};
