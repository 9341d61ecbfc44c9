// Element names read from real compound files: packed installer names show in their "{MSI}"
// form and map back to the stored names, and names that would reach outside a folder if used
// on disk as they stand give disk names that stay one file-name component inside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

#include "common/text_conversion.h"
#include "compound_file.h"
#include "names/element_names.h"
#include "storage/com_init_guard.h"
#include "storage/file_lock_bytes.h"
#include "storage/storage_stack.h"
#include "temporary_directory.h"

namespace {

// The names of the current storage's elements, and the storages among them.
void ListElements(CStorageStack& stack, std::set<std::wstring>& names, std::set<std::wstring>& storages) {
  CElementEnum elements;
  // A failed assertion returns from this function only, so a caller has to check for it or go on
  // with empty sets.
  ASSERT_EQ(stack.Current()->EnumElements(0, nullptr, 0, elements.OutPointer()), S_OK);
  STATSTG record;
  while (elements->Next(1, &record, nullptr) == S_OK) {
    names.insert(record.pwcsName);
    if (record.type == STGTY_STORAGE) storages.insert(record.pwcsName);
    // Next hands over ownership of the name, so it is freed here, after both inserts have made
    // their own copies.
    CoTaskMemFree(record.pwcsName);
  }
}

// Opens the file read-only as the stack's root and lists that root.
void OpenAndListRoot(const std::string& path, CStorageStack& stack, std::set<std::wstring>& names,
                     std::set<std::wstring>& storages) {
  CInterfaceRef<CFileLockBytes> bytes;
  ASSERT_TRUE(CFileLockBytes::Open(path.c_str(), true, bytes));
  CStorageRef root;
  ASSERT_TRUE(OpenCompoundFile(bytes.Get(), root, true));
  stack.SetReadOnly(true);
  stack.SetRoot(root);
  ListElements(stack, names, storages);
}

TEST(InstallerNames, ShowUnpackedAndMapBackToTheStoredNames) {
  // Declared first so that it is destroyed last: the stack lets go of its storages while COM is
  // still up, and before the folder is removed.
  CComInitGuard com;
  TemporaryDirectory folder;
  std::string path = folder / "installer.msi";
  MakeInstallerFile(path);
  CStorageStack stack;
  std::set<std::wstring> names, storages;
  ASSERT_NO_FATAL_FAILURE(OpenAndListRoot(path, stack, names, storages));

  std::set<std::string> panelNames;
  for (const std::wstring& name : names) {
    std::string panelName = ElementNameToPanelName(name.c_str()).Text();
    panelNames.insert(panelName);
    CBstr back(PanelNameToElementName(CStringBase<char>(panelName.c_str())));
    EXPECT_EQ(std::wstring(back.Get()), name) << panelName;
  }
  // Comparing whole sets also catches a missing or extra element, and two elements that came to
  // share one panel name.
  EXPECT_EQ(panelNames, (std::set<std::string>{"{MSI}[1]_Tables", "{MSI}[1]_Columns", "{MSI}[1]File", "{MSI}00__",
                                               "{MSI}0", "{MSI}_", "[5]SummaryInformation"}));
}

TEST(HostileNames, DiskNamesStayInsideTheDestination) {
  CComInitGuard com;
  TemporaryDirectory folder;
  std::string path = folder / "hostile.doc";
  MakeHostileNamesFile(path);
  // The folder is not created; the check below works on the path's text alone.
  std::string destination = folder.Path() + "\\out";

  CStorageStack stack;
  std::set<std::wstring> names, storages;
  ASSERT_NO_FATAL_FAILURE(OpenAndListRoot(path, stack, names, storages));
  // Makes sure the storage really gave the hostile names unchanged, as otherwise the test would
  // prove nothing.
  ASSERT_EQ(names, std::set<std::wstring>(hostileNames.begin(), hostileNames.end()));
  // With exactly one storage, the first entry of the set is the child to open next.
  ASSERT_EQ(storages.size(), 1u);
  stack.OpenChild(storages.begin()->c_str());
  std::set<std::wstring> inner, innerStorages;
  ListElements(stack, inner, innerStorages);
  ASSERT_FALSE(inner.empty());
  names.insert(inner.begin(), inner.end());

  for (const std::wstring& name : names) {
    std::string diskName = ElementNameToDiskName(name.c_str()).Text();
    std::string joined = destination + "\\" + diskName;
    char full[MAX_PATH];
    // Resolves "." and ".." and drops dots and blanks at the end as Windows would, so a name that
    // climbs out or gets altered gives a different path.
    DWORD length = GetFullPathNameA(joined.c_str(), MAX_PATH, full, nullptr);
    ASSERT_GT(length, 0u) << diskName;
    std::string resolved(full, length);
    // The final backslash matters: without it a sibling such as "out2" would count as being inside
    // "out".
    std::string prefix = destination + "\\";
    ASSERT_EQ(resolved.compare(0, prefix.size(), prefix), 0) << diskName << " resolves to " << resolved;
    std::string component = resolved.substr(prefix.size());
    // A disk name such as "a." would come back as "a" and fail here, although it stays inside the
    // folder.
    EXPECT_EQ(component, diskName) << "the file system keeps the name as it stands";
    // A colon is refused too, because on NTFS it would name a stream of another file.
    EXPECT_EQ(component.find_first_of("\\/:"), std::string::npos) << diskName;

    // The changed characters must not lose anything: the disk name has to lead back to the exact
    // stored name.
    CBstr back(PanelNameToElementName(CStringBase<char>(diskName.c_str())));
    EXPECT_EQ(std::wstring(back.Get()), name) << diskName << " maps back to its element";
  }
}

}  // namespace
