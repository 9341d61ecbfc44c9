// The help files shipped next to the module: the topics the dialogs ask the host for exist in
// both languages, and no link leads nowhere.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "temporary_directory.h"

namespace {

struct HelpFile {
  std::string firstLine;
  std::set<std::string> topics;
  std::set<std::string> linkTargets;
};

// Walks the text by line feeds and drops a trailing carriage return, so both line ending styles
// give the same names. A last line without a line feed still counts, and empty text leaves all
// three fields empty.
HelpFile ReadHelpFile(const std::string& path) {
  std::string text = ReadFileBytes(path);
  HelpFile help;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (start == 0) help.firstLine = line;
    // A lone "@" and a line that starts with "@@" are no topics; "@Contents" adds "Contents".
    if (line.size() > 1 && line[0] == '@' && line[1] != '@') help.topics.insert(line.substr(1));
    // A link is ~text~@Topic@.
    for (size_t link = line.find("~@"); link != std::string::npos; link = line.find("~@", link + 2)) {
      // In "~Back~@Contents@" the mark is found at 5 and the closing "@" at 15, so the target is
      // the 8 characters from 7. A mark with no closing "@" on its line is passed over.
      size_t close = line.find('@', link + 2);
      if (close != std::string::npos) help.linkTargets.insert(line.substr(link + 2, close - link - 2));
    }
    start = end + 1;
  }
  return help;
}

TEST(HelpFiles, HoldTheDialogTopicsAndNoBrokenLink) {
  struct Case {
    const char* file;
    const char* firstLine;
  } cases[] = {
      {"KelmoraEng.hlf", ".Language=English,English"},
      {"KelmoraRus.hlf", ".Language=Russian,Russian (\x90\xe3\xe1\xe1\xaa\xa8\xa9)"},
  };
  for (const Case& c : cases) {
    HelpFile help = ReadHelpFile(c.file);
    EXPECT_EQ(help.firstLine, c.firstLine) << c.file;
    for (const char* topic : {"Contents", "KelmoraConfig", "ExtractKelmora"})
      EXPECT_EQ(help.topics.count(topic), 1u) << c.file << ": " << topic;
    // Targets are looked up among the topics of the same file, so a topic that only the other
    // language has does not satisfy a link.
    for (const std::string& target : help.linkTargets)
      EXPECT_EQ(help.topics.count(target), 1u) << c.file << ": link to " << target;
  }
}

}  // namespace
