// The front end's own reading of a document (info: kind, class id, counts, properties) and its
// new verb, run as a program of its own next to this one.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <propidl.h>

#include <string>
#include <vector>

#include "compound_file.h"
#include "front_end.h"
#include "hand_made_compound_file.h"
#include "temporary_directory.h"

namespace {

// A value to write into a property set: a string or a time.
struct PropertyToWrite {
  PROPID id;
  const wchar_t* text;  // nullptr for a time
  // Read only when text is nullptr, so the rows that carry a string leave it as {}.
  FILETIME time;
};

// Writes one property set into the file through the system's property-set service: an 8-bit
// set in the system's ANSI code page, as older writers leave it, or a Unicode one.
void WritePropertySet(const std::string& path, const FMTID& set, bool eightBit,
                      const std::vector<PropertyToWrite>& properties) {
  // ASSERT_EQ returns from this void function alone, so after a failed open the calling test still
  // runs on and its own checks fail as well.
  IStorage* root = nullptr;
  ASSERT_EQ(StgOpenStorage(WidePath(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
  IPropertySetStorage* sets = nullptr;
  ASSERT_EQ(root->QueryInterface(IID_IPropertySetStorage, reinterpret_cast<void**>(&sets)), S_OK);
  IPropertyStorage* storage = nullptr;
  // STGM_CREATE replaces a set of the same id if there is one. The set becomes a stream of its own
  // under the root, which is why a file with one document stream and one set counts as two
  // streams.
  ASSERT_EQ(sets->Create(set, nullptr, eightBit ? PROPSETFLAG_ANSI : PROPSETFLAG_DEFAULT,
                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &storage), S_OK);
  for (const PropertyToWrite& property : properties) {
    PROPSPEC spec = {PRSPEC_PROPID, {property.id}};
    PROPVARIANT value;
    PropVariantInit(&value);
    // Declared outside the branches because value.pszVal points into it: the buffer has to live
    // until WriteMultiple has read it.
    std::string narrow;
    if (property.text == nullptr) {
      value.vt = VT_FILETIME;
      value.filetime = property.time;
    } else if (eightBit) {
      // The first call only asks for the size. The length -1 makes it count the closing null too,
      // so "Anna" gives 5 bytes and the second call writes a terminated string.
      int bytes = WideCharToMultiByte(CP_ACP, 0, property.text, -1, nullptr, 0, nullptr, nullptr);
      narrow.resize(static_cast<size_t>(bytes));
      WideCharToMultiByte(CP_ACP, 0, property.text, -1, &narrow[0], bytes, nullptr, nullptr);
      value.vt = VT_LPSTR;
      value.pszVal = &narrow[0];
    } else {
      value.vt = VT_LPWSTR;
      // The cast only fits PROPVARIANT's non-const pointer. The value borrows its string here and
      // in the 8-bit branch, so PropVariantClear must not be called on it: it would free memory
      // that COM did not allocate.
      value.pwszVal = const_cast<wchar_t*>(property.text);
    }
    EXPECT_EQ(storage->WriteMultiple(1, &spec, &value, 2), S_OK) << property.id;
  }
  // The property storage can hold its writes in memory until this call, so it is committed before
  // the root storage that contains it.
  EXPECT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
  storage->Release();
  sets->Release();
  EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  // The root was opened with STGM_SHARE_EXCLUSIVE, so it has to be let go before the front end,
  // another process, can open the file.
  root->Release();
}

// Needs an existing compound file that nobody else holds open. The storage is opened without
// STGM_TRANSACTED, so the class id takes effect with no Commit.
void SetRootClass(const std::string& path, const CLSID& id) {
  IStorage* root = nullptr;
  ASSERT_EQ(StgOpenStorage(WidePath(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
  EXPECT_EQ(root->SetClass(id), S_OK);
  root->Release();
}

// A bad exit code is recorded with EXPECT, not ASSERT, as a function that returns a value cannot
// use ASSERT. The caller gets whatever was printed and goes on to its own checks.
std::string InfoJson(const std::string& file) {
  RunResult run = RunFrontEnd("info \"" + file + "\" --json");
  EXPECT_EQ(run.exitCode, 0u) << run.errors;
  return run.output;
}

// A macro, so that a failure is reported at the line of the check, with the whole text searched.
// An empty part is found in any text.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST(FrontEndInfo, GivesBackThePropertiesWrittenByThePropertySetService) {
  // FILETIME takes its low half first: 0x01DA5467A526D080 is 133511943090000000 steps of 100 ns
  // since 1601, in UTC. Both times fall on whole seconds, so the text expected below loses
  // nothing.
  const FILETIME created = {0xA526D080, 0x01DA5467};  // 2024-01-31T17:05:09Z
  const FILETIME saved = {0xD0C1F400, 0x01DA6C7B};    // 2024-03-02T08:30:00Z
  struct Case {
    const char* name;
    // Also picks the titles: accented Latin letters for the 8-bit set, which the system's ANSI
    // code page must contain to come back unchanged, and Cyrillic for the Unicode set, which
    // depends on no code page.
    bool eightBit;
    const wchar_t* title;
    const char* titleJson;
    const wchar_t* company;
    const char* companyJson;
  } cases[] = {
      {"an 8-bit set", true, L"R\u00e9sum\u00e9 \u00e0 Z\u00fcrich", "\"title\": \"Résumé à Zürich\"",
       L"Caf\u00e9 & Co", "\"company\": \"Café & Co\""},
      {"a Unicode set", false, L"Отчёт за квартал", "\"title\": \"Отчёт за квартал\"", L"Рога и копыта",
       "\"company\": \"Рога и копыта\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory folder;
    std::string file = folder / "report.doc";
    // The file must exist first, because StgOpenStorage in WritePropertySet opens a file and does
    // not create one.
    CompoundFile(file).AddStream({L"WordDocument"}, "text");
    WritePropertySet(file, FMTID_SummaryInformation, c.eightBit,
                     {{PIDSI_TITLE, c.title, {}},
                      {PIDSI_SUBJECT, L"Subject \"quoted\"", {}},
                      {PIDSI_AUTHOR, L"Anna", {}},
                      {PIDSI_KEYWORDS, L"budget; plan", {}},
                      {PIDSI_COMMENTS, L"line one\nline two", {}},
                      {PIDSI_LASTAUTHOR, L"Boris", {}},
                      {PIDSI_REVNUMBER, L"7", {}},
                      {PIDSI_APPNAME, L"Writer 9", {}},
                      {PIDSI_CREATE_DTM, nullptr, created},
                      {PIDSI_LASTSAVE_DTM, nullptr, saved}});
    // The company belongs to a second property set, in another stream, so this checks that info
    // reads both.
    WritePropertySet(file, FMTID_DocSummaryInformation, c.eightBit, {{PIDDSI_COMPANY, c.company, {}}});
    std::string json = InfoJson(file);
    EXPECT_HAS(json, c.titleJson);
    EXPECT_HAS(json, "\"subject\": \"Subject \\\"quoted\\\"\"");
    EXPECT_HAS(json, "\"author\": \"Anna\"");
    EXPECT_HAS(json, "\"keywords\": \"budget; plan\"");
    EXPECT_HAS(json, "\"comments\": \"line one\\u000aline two\"");
    EXPECT_HAS(json, "\"lastSavedBy\": \"Boris\"");
    EXPECT_HAS(json, "\"revision\": \"7\"");
    EXPECT_HAS(json, "\"application\": \"Writer 9\"");
    EXPECT_HAS(json, "\"created\": \"2024-01-31T17:05:09Z\"");
    EXPECT_HAS(json, "\"saved\": \"2024-03-02T08:30:00Z\"");
    EXPECT_HAS(json, c.companyJson);
    // No manager was written, though the set it belongs to is there: a missing property is a bare
    // null, not an empty string.
    EXPECT_HAS(json, "\"manager\": null");
  }
}

TEST(FrontEndInfo, NamesTheKindOfDocumentAndCountsItsElements) {
  struct Case {
    const char* name;
    // A plain function pointer is enough: the lambdas below capture nothing, so they convert to it
    // just as the named functions do.
    void (*make)(const std::string& file);
    const char* expected;  // a part of the JSON
  } cases[] = {
      {"the demo's sample, by its stream WordDocument", MakeDocumentFile,
       "\"kind\": \"word-processor document\", \"classId\": \"{00000000-0000-0000-0000-000000000000}\", "
       "\"storages\": 4, \"streams\": 8, \"streamBytes\": 5076"},
      {"an installer database, by its packed table names", MakeInstallerFile, "\"kind\": \"installer database\""},
      {"a spreadsheet, by the root's class id",
       [](const std::string& file) {
         CompoundFile(file).AddStream({L"Data"}, "cells");
         // The temporary CompoundFile above is destroyed at the end of its statement, before the
         // file is opened exclusively here. The stream "Data" is the only element, which leaves
         // the class id to decide the kind.
         SetRootClass(file, {0x00020820, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}});
       },
       "\"kind\": \"spreadsheet\", \"classId\": \"{00020820-0000-0000-C000-000000000046}\""},
      {"a presentation",
       [](const std::string& file) { CompoundFile(file).AddStream({L"PowerPoint Document"}, "slides"); },
       "\"kind\": \"presentation\""},
      {"a mail message",
       [](const std::string& file) {
         CompoundFile(file).AddStream({L"__properties_version1.0"}, "p").AddStream({L"__substg1.0_0037001F"}, "s");
       },
       "\"kind\": \"mail message\""},
      {"a thumbnail cache", [](const std::string& file) { CompoundFile(file).AddStream({L"Catalog"}, "c"); },
       "\"kind\": \"thumbnail cache\""},
      {"none of them, a stream in a storage of a telling name",
       [](const std::string& file) { CompoundFile(file).AddStream({L"Inner", L"WordDocument"}, "deep"); },
       "\"kind\": \"other\", \"classId\": \"{00000000-0000-0000-0000-000000000000}\", \"storages\": 1, "
       "\"streams\": 1, \"streamBytes\": 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory folder;
    std::string file = folder / "file.cfb";
    c.make(file);
    EXPECT_HAS(InfoJson(file), c.expected);
  }
}

TEST(FrontEndInfo, TextFormGivesTheKindAndPropertiesAfterTheModulesLines) {
  TemporaryDirectory folder;
  std::string file = folder / "report.doc";
  CompoundFile(file).AddStream({L"WordDocument"}, "text");
  WritePropertySet(file, FMTID_SummaryInformation, true, {{PIDSI_TITLE, L"Plan", {}}});
  RunResult run = RunFrontEnd("info \"" + file + "\"");
  ASSERT_EQ(run.exitCode, 0u) << run.errors;
  EXPECT_HAS(run.output, "Format:            Kelmora\n");
  // The three lines are one expected string, so their order and the absence of anything between
  // them are checked too. The two streams are WordDocument and the summary set.
  EXPECT_HAS(run.output, "Kind:              word-processor document\nClass id:          {00000000-0000-0000-0000-000000000000}\n"
                         "Elements:          0 storages, 2 streams\n");
  EXPECT_HAS(run.output, "Title:             Plan\n");
}

TEST(FrontEndInfo, ASummaryStreamWhoseChainLoopsIsLeftUnread) {
  TemporaryDirectory folder;
  std::string file = folder / "looping.doc";
  HandMadeCompoundFile made;
  // At 5000 bytes a stream is over the format's 4096-byte limit for small streams, so it gets a
  // chain of ordinary sectors, ten of 512 bytes, which can then be bent into a loop.
  made.AddStream(0, L"WordDocument", std::string(5000, 'w'));
  uint32_t summary = made.AddStream(0, L"\x0005SummaryInformation", std::string(5000, 's'));
  std::string bytes = made.Write();
  // The link is changed in the finished bytes, so this comes after Write and before the file is
  // saved. The last sector now leads back to the first, and a reader that only follows links would
  // never reach an end.
  made.SetNextSector(bytes, made.LastSector(summary), made.FirstSector(summary));
  WriteFileBytes(file, bytes);
  // InfoJson also expects exit code 0: the looping stream costs the properties, not the whole
  // command.
  std::string json = InfoJson(file);
  EXPECT_HAS(json, "\"kind\": \"word-processor document\"");
  EXPECT_HAS(json, "\"title\": null");
}

TEST(FrontEndNew, MakesAnEmptyCompoundFileAndReplacesOnlyWithForce) {
  const std::string kOld = "old bytes";
  struct Case {
    const char* name;
    const char* before;  // "none", "file", "read-only", "folder"
    const char* options;
    DWORD exitCode;
    const char* message;  // a part of the error output
  } cases[] = {
      {"a new name", "none", "", 0, ""},
      {"an existing file", "file", "", 1, "exists; give --force to replace it"},
      {"an existing file, with --force", "file", " --force", 0, ""},
      {"a folder, even with --force", "folder", " --force", 1, "is a folder"},
      {"a read-only file, even with --force", "read-only", " --force", 1, "is read-only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory folder;
    std::string file = folder / "new.doc";
    // A std::string, so that the comparisons below look at the text and not at pointers.
    std::string before = c.before;
    if (before == "file" || before == "read-only") WriteFileBytes(file, kOld);
    if (before == "read-only") SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
    if (before == "folder") CreateDirectoryA(file.c_str(), nullptr);
    RunResult run = RunFrontEnd("new \"" + file + "\"" + c.options);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors;
    // Rows that succeed have an empty message, which is always found, so only the refusals are
    // held to a text.
    EXPECT_HAS(run.errors, c.message);
    if (c.exitCode == 0) {
      EXPECT_TRUE(ReadCompoundFile(file).empty());
      EXPECT_EQ(RunFrontEnd("list \"" + file + "\"").exitCode, 0u) << "the module opens it";
    } else if (before != "folder") {
      // A refusal must leave the old bytes as they were. The folder row is left out because it has
      // no bytes to read.
      EXPECT_EQ(ReadFileBytes(file), kOld);
    }
    // Windows does not delete a read-only file, so the attribute is cleared before the temporary
    // folder goes out of scope.
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The exact list shows that no working file is left behind, and that a refused file or folder
    // still stands under its name.
    EXPECT_EQ(NamesIn(folder.Path()), std::vector<std::string>{"new.doc"}) << "nothing beside it";
  }
}

}  // namespace
