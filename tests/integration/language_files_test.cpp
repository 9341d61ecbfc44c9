// The language files shipped next to the module, read as the host reads them: every text the
// module asks for is there in both languages, and the two questions that the module formats
// take exactly the one argument it passes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "host_api/message_ids.h"
#include "language_file.h"
#include "temporary_directory.h"

namespace {

struct LanguageFile {
  const char* name;
  const char* firstLine;
};

const LanguageFile kLanguageFiles[] = {
    {"KelmoraEng.lng", ".Language=English,English"},
    {"KelmoraRus.lng", ".Language=Russian,Russian (\x90\xe3\xe1\xe1\xaa\xa8\xa9)"},  // code page 866
};

const MessageId kRequested[] = {
    MOk,           MCancel,        MErrorTitle,         MExtractTitle,     MExtractPathLabel,
    MExtractButton, MExtractCancel, MDeleteTitle,        MDeleteOneQuestion, MDeleteManyQuestion,
    MDeleteButton, MDeleteCancel,  MWaitTitle,          MWaitReading,      MWaitCopying,
    MNewStorageTitle, MNewStorageLabel, MStorageExists, MPluginName,       MConfigTitle,
    MConfigEnabled,
};

std::string FirstLine(const std::string& path) {
  std::string text = ReadFileBytes(path);
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The conversions of a format text, "%%" left out: "%s" for "Delete %s?".
std::vector<std::string> Conversions(const std::string& format) {
  std::vector<std::string> conversions;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < format.size() && !std::isalpha(static_cast<unsigned char>(format[end]))) ++end;
    conversions.push_back(format.substr(i, end + 1 - i));
    i = end;
  }
  return conversions;
}

TEST(LanguageFiles, HoldEveryTextTheModuleAsksFor) {
  for (const LanguageFile& file : kLanguageFiles) {
    EXPECT_EQ(FirstLine(file.name), file.firstLine) << file.name;
    std::vector<std::string> texts = ReadLanguageFile(file.name);
    for (MessageId id : kRequested) {
      ASSERT_LT(static_cast<size_t>(id), texts.size()) << file.name << ": message " << id;
      EXPECT_FALSE(texts[id].empty()) << file.name << ": message " << id;
    }
  }
}

TEST(LanguageFiles, BothLanguagesHaveTheSameNumberOfMessages) {
  EXPECT_EQ(ReadLanguageFile(kLanguageFiles[0].name).size(), ReadLanguageFile(kLanguageFiles[1].name).size());
}

TEST(LanguageFiles, QuestionsTakeExactlyTheArgumentTheModulePasses) {
  struct Case {
    MessageId id;
    const char* conversion;
  } cases[] = {
      {MDeleteOneQuestion, "%s"},   // the element's name
      {MDeleteManyQuestion, "%d"},  // the number of elements
  };
  for (const LanguageFile& file : kLanguageFiles) {
    std::vector<std::string> texts = ReadLanguageFile(file.name);
    for (const Case& c : cases) {
      ASSERT_LT(static_cast<size_t>(c.id), texts.size()) << file.name;
      EXPECT_EQ(Conversions(texts[c.id]), std::vector<std::string>{c.conversion})
          << file.name << ": message " << c.id << " \"" << texts[c.id] << "\"";
    }
  }
}

}  // namespace
