/*
 * Describes a compound file and formats the result as text or as JSON members. ReadDocumentInfo
 * opens one handle, runs the structure check over it, and only then lets the system's storage
 * service walk the tree, guess the kind, read the properties and describe one storage if asked.
 * Everything lands in a plain DocumentInfo, so the two formatting functions need no open file. A
 * failure to open or list elements throws DocumentInfoError, while a property that cannot be read
 * merely stays absent.
 */
#include "document_info.h"

#include <windows.h>
#include <objbase.h>
#include <propidl.h>

#include "code_pages.h"
#include "json_text.h"
#include "common/text_conversion.h"
#include "names/element_names.h"
#include "storage/compound_file_check.h"
#include "storage/com_init_guard.h"
#include "storage/file_lock_bytes.h"
#include "storage/storage_stack.h"
#include "storage/interface_ref.h"

namespace {

// One value read from a property set, released with it.
class PropertyValue {
 public:
  // The value starts out as VT_EMPTY, so the destructor can clear it even when the read never
  // filled it.
  PropertyValue() { PropVariantInit(&value); }
  ~PropertyValue() { PropVariantClear(&value); }
  // A copy would hold the same string pointer, and the second PropVariantClear would free it
  // again.
  PropertyValue(const PropertyValue&) = delete;
  PropertyValue& operator=(const PropertyValue&) = delete;
  PROPVARIANT value;
};

// A property's text. The service hands 8-bit strings over in the system's ANSI code page,
// whatever code page the set keeps them in.
bool PropertyText(const PROPVARIANT& value, std::wstring& text) {
  // Three types are taken as text. A property of another type, such as a number, counts as absent.
  switch (value.vt) {
    case VT_LPSTR:
      if (value.pszVal == nullptr) return false;
      text = AnsiToWide(value.pszVal);
      break;
    case VT_LPWSTR:
      if (value.pwszVal == nullptr) return false;
      text = value.pwszVal;
      break;
    // A zero time comes back from IsoTime as an empty string, so it counts as absent. There is no
    // closing zero to strip, hence the early return.
    case VT_FILETIME:
      text = Utf8ToWide(IsoTime(value.filetime));
      return !text.empty();
    default:
      return false;
  }
  // The lengths the service gives count the closing zero.
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  // A string that is empty, or holds nothing but zeros, is reported like a missing property.
  return !text.empty();
}

// Ties a property's set and id to its two output names. The key and label pointers are copied into
// DocumentProperty as they are, so they must outlive each DocumentInfo; string literals do.
struct PropertySource {
  const FMTID* set;
  PROPID id;
  const char* key;
  const char* label;
};

// Row i describes properties[i]: ReadDocumentInfo builds the vector from this table and
// ReadPropertySet pairs the two by index. The row order is also the order of both outputs. A row
// from a third set would need its own ReadPropertySet call.
const PropertySource kProperties[] = {
    {&FMTID_SummaryInformation, PIDSI_TITLE, "title", "Title"},
    {&FMTID_SummaryInformation, PIDSI_SUBJECT, "subject", "Subject"},
    {&FMTID_SummaryInformation, PIDSI_AUTHOR, "author", "Author"},
    {&FMTID_SummaryInformation, PIDSI_KEYWORDS, "keywords", "Keywords"},
    {&FMTID_SummaryInformation, PIDSI_COMMENTS, "comments", "Comments"},
    {&FMTID_SummaryInformation, PIDSI_LASTAUTHOR, "lastSavedBy", "Last saved by"},
    {&FMTID_SummaryInformation, PIDSI_REVNUMBER, "revision", "Revision"},
    {&FMTID_SummaryInformation, PIDSI_APPNAME, "application", "Application"},
    {&FMTID_SummaryInformation, PIDSI_CREATE_DTM, "created", "Created (UTC)"},
    {&FMTID_SummaryInformation, PIDSI_LASTSAVE_DTM, "saved", "Saved (UTC)"},
    {&FMTID_DocSummaryInformation, PIDDSI_CATEGORY, "category", "Category"},
    {&FMTID_DocSummaryInformation, PIDDSI_MANAGER, "manager", "Manager"},
    {&FMTID_DocSummaryInformation, PIDDSI_COMPANY, "company", "Company"},
};

// The properties of one set that the file keeps; none when its stream is missing, loops, or is
// not a property set the service can read.
void ReadPropertySet(IStorage* root, const FMTID& set, const wchar_t* streamName, CCompoundFileCheck& check,
                     std::vector<DocumentProperty>& properties) {
  // This comes before the stream is opened, because the service might never return from reading a
  // chain that loops. With any other result the reading goes on, and a missing stream fails in
  // OpenStream.
  if (check.ElementChain({streamName}) == CCompoundFileCheck::Chain::kLoops) return;
  CStreamRef stream;
  // The compound file service opens elements below the root only with exclusive sharing, so this
  // mode is needed even for reading.
  if (FAILED(root->OpenStream(streamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.OutPointer())))
    return;
  CInterfaceRef<IPropertyStorage> storage;
  // The default flags mean a simple property set, one kept in a stream, which is why a stream is
  // passed here and not a storage.
  if (FAILED(StgOpenPropStg(stream.Get(), set, PROPSETFLAG_DEFAULT, 0, storage.OutPointer()))) return;
  for (size_t i = 0; i < properties.size(); ++i) {
    // Both calls share one vector, and each fills only the rows of its own set: for the document
    // summary set, rows 0 to 9 are skipped and 10 to 12 are read.
    if (!IsEqualGUID(*kProperties[i].set, set)) continue;
    PROPSPEC spec = {PRSPEC_PROPID, {kProperties[i].id}};
    PropertyValue value;
    // ReadMultiple answers S_FALSE when the set lacks the property. That is a success code, so a
    // FAILED test would let it through.
    if (storage->ReadMultiple(1, &spec, &value.value) != S_OK) continue;
    properties[i].present = PropertyText(value.value, properties[i].text);
  }
}

// Counts every element below the storage; the root's own streams' names say what it is.
template <typename Counts>
void CountElements(IStorage* storage, Counts& info, std::vector<std::wstring>* rootNames) {
  // Counts is DocumentInfo for the whole file and StorageInfo for one storage. The numbers are
  // added to what is there, so the caller passes zeroed counters. A storage holding a 100-byte
  // stream and a child with a 50-byte stream gives 1 storage, 2 streams and 150 bytes.
  CElementEnum elements;
  if (FAILED(storage->EnumElements(0, nullptr, 0, elements.OutPointer())))
    throw DocumentInfoError("cannot list the elements");
  STATSTG record;
  while (elements->Next(1, &record, nullptr) == S_OK) {
    // The enumerator allocates each name for its caller. It is copied and freed at once, because
    // the name is needed again below and the code there may throw.
    std::wstring name = record.pwcsName != nullptr ? record.pwcsName : L"";
    CoTaskMemFree(record.pwcsName);
    if (rootNames != nullptr) rootNames->push_back(name);
    if (record.type == STGTY_STREAM) {
      ++info.streams;
      info.streamBytes += record.cbSize.QuadPart;
    } else if (record.type == STGTY_STORAGE) {
      ++info.storages;
      CStorageRef child;
      if (FAILED(storage->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                      child.OutPointer())))
        throw DocumentInfoError("cannot open a storage");
      // Names below the root are not collected: a document embedded in another has its own typical
      // streams, which would otherwise decide the kind of the outer one.
      CountElements(child.Get(), info, nullptr);
    }
  }
}

// What a document is: first by the class its writer gave the root, then by the streams that
// each kind of writer leaves at the root.
std::string DocumentKind(const std::string& classId, const std::vector<std::wstring>& rootNames) {
  const char* kWord = "word-processor document";
  const char* kSpreadsheet = "spreadsheet";
  const char* kPresentation = "presentation";
  const char* kInstaller = "installer database";
  const char* kMail = "mail message";
  const struct {
    const char* classId;
    const char* kind;
  } classes[] = {
      {"{00020906-0000-0000-C000-000000000046}", kWord},          {"{00020900-0000-0000-C000-000000000046}", kWord},
      {"{00020820-0000-0000-C000-000000000046}", kSpreadsheet},   {"{00020810-0000-0000-C000-000000000046}", kSpreadsheet},
      {"{64818D10-4F9B-11CF-86EA-00AA00B929E8}", kPresentation},  {"{000C1084-0000-0000-C000-000000000046}", kInstaller},
      {"{000C1086-0000-0000-C000-000000000046}", kInstaller},     {"{000C1082-0000-0000-C000-000000000046}", kInstaller},
      {"{00020D0B-0000-0000-C000-000000000046}", kMail},
  };
  // The comparison is by exact text, so the table must spell the ids as StringFromGUID2 does, with
  // braces and upper-case hex digits. A class found here wins over whatever streams the root has.
  for (const auto& known : classes)
    if (classId == known.classId) return known.kind;
  const struct {
    const wchar_t* name;
    const char* kind;
  } streams[] = {
      {L"WordDocument", kWord},        {L"Workbook", kSpreadsheet},          {L"Book", kSpreadsheet},
      {L"PowerPoint Document", kPresentation}, {L"__properties_version1.0", kMail}, {L"Catalog", "thumbnail cache"},
  };
  // The table is the outer loop, so its order decides when several names are present: a root with
  // both "Workbook" and "__properties_version1.0" is a spreadsheet.
  for (const auto& known : streams)
    for (const std::wstring& name : rootNames)
      if (name == known.name) return known.kind;
  // The database's tables are stored under packed names that begin with this mark.
  for (const std::wstring& name : rootNames)
    if (!name.empty() && name[0] == 0x4840) return kInstaller;
  return "other";
}

std::string ClassIdText(const CLSID& id) {
  wchar_t text[40];
  // The length returned counts the closing zero: 38 characters and the zero make 39, which fits
  // the 40, and one is taken off for the string.
  int length = StringFromGUID2(id, text, 40);
  return length > 0 ? WideToUtf8(std::wstring(text, static_cast<size_t>(length - 1))) : std::string();
}

// The storage below `storage` that the panel shows under `panelName`: the first of that name,
// letter case aside, as the panel enters it.
void OpenChildByPanelName(IStorage* storage, const std::string& panelName, CStorageRef& child) {
  CElementEnum elements;
  if (FAILED(storage->EnumElements(0, nullptr, 0, elements.OutPointer())))
    throw DocumentInfoError("cannot list the elements");
  STATSTG record;
  std::wstring found;
  bool any = false;
  // Testing `any` first stops the loop before another element is fetched, so `found` keeps the
  // first match.
  while (!any && elements->Next(1, &record, nullptr) == S_OK) {
    std::wstring name = record.pwcsName != nullptr ? record.pwcsName : L"";
    CoTaskMemFree(record.pwcsName);
    // A stream whose panel name matches is passed over, so it cannot hide a storage of that name
    // further on.
    if (record.type != STGTY_STORAGE) continue;
    CStringBase<char> shown = ElementNameToPanelName(name.c_str());
    any = shown == panelName.c_str() || OemTextEqualNoCase(shown, panelName.c_str());
    // The stored name is kept, since OpenStorage needs it and the panel's spelling may differ from
    // it.
    if (any) found = name;
  }
  if (!any || FAILED(storage->OpenStorage(found.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                          child.OutPointer())))
    throw DocumentInfoError("cannot open the storage " + panelName);
}

std::wstring TimeText(const FILETIME& time) { return Utf8ToWide(IsoTime(time)); }

StorageInfo ReadStorageInfo(IStorage* root, const std::vector<std::string>& path) {
  StorageInfo info;
  // Holds every storage along the path open until the function returns, because a child storage
  // becomes unusable once its parent is released. `storage` only borrows pointers from here. With
  // an empty path it stays at the root.
  std::vector<CStorageRef> levels(path.size());
  IStorage* storage = root;
  for (size_t i = 0; i < path.size(); ++i) {
    OpenChildByPanelName(storage, path[i], levels[i]);
    storage = levels[i].Get();
    info.path += (i == 0 ? "" : "\\") + path[i];
  }
  // The service may leave the times it does not keep as it found them.
  STATSTG record = {};
  // Without the name the service allocates nothing that would have to be freed here.
  if (FAILED(storage->Stat(&record, STATFLAG_NONAME))) throw DocumentInfoError("cannot read the storage");
  info.classId = ClassIdText(record.clsid);
  info.stateBits = record.grfStateBits;
  info.created = TimeText(record.ctime);
  info.modified = TimeText(record.mtime);
  info.accessed = TimeText(record.atime);
  // The counts cover what lies below this storage; the storage itself is not among them.
  CountElements(storage, info, nullptr);
  return info;
}

// "1 stream", "2 streams".
std::wstring Count(uint64_t count, const wchar_t* noun) {
  return std::to_wstring(count) + L" " + noun + (count == 1 ? L"" : L"s");
}

std::wstring Line(const std::string& label, const std::wstring& value) {
  std::wstring line = Utf8ToWide(label + ":");
  // Values line up at column 19: "Kind:" has 5 characters and gets 14 spaces. A label that fills
  // the column with its colon still gets one space.
  if (line.size() < 19) line.resize(19, L' ');
  else line += L' ';
  return line + value + L"\n";
}

}  // namespace

DocumentInfo ReadDocumentInfo(const std::string& path, const std::vector<std::string>& storagePath) {
  // Declared first so that it is destroyed last, after the interface references below have been
  // released.
  CComInitGuard service;
  // One handle for the loop check and the service, as the panel opens a file: nobody changes the
  // file after the check, and the service never comes back from a file whose structures loop.
  CInterfaceRef<CFileLockBytes> bytes;
  if (!CFileLockBytes::Open(path.c_str(), true, bytes)) throw DocumentInfoError("cannot open the file for reading");
  CCompoundFileCheck check;
  if (!check.Run(*bytes.Get())) throw DocumentInfoError(check.Damage().Text());
  // The reading below opens elements by the names the service lists; on such a directory it
  // lists what it read last over again, and its search for such a name may never end.
  if (!check.UnreadableLink().IsEmpty()) throw DocumentInfoError(check.UnreadableLink().Text());
  DocumentInfo info;
  STATSTG size;
  if (bytes->Stat(&size, STATFLAG_NONAME) != S_OK) throw DocumentInfoError("cannot read the file's size");
  info.fileBytes = size.cbSize.QuadPart;
  CStorageRef root;
  if (!OpenCompoundFile(bytes.Get(), root, true)) throw DocumentInfoError("not a compound file");
  STATSTG record;
  if (FAILED(root->Stat(&record, STATFLAG_NONAME))) throw DocumentInfoError("cannot read the root storage");
  info.classId = ClassIdText(record.clsid);
  std::vector<std::wstring> rootNames;
  // Has to run before DocumentKind, which needs the root names collected here.
  CountElements(root.Get(), info, &rootNames);
  info.kind = DocumentKind(info.classId, rootNames);
  // All the slots exist, marked absent, before either set is read, because ReadPropertySet fills
  // them by index.
  for (const PropertySource& source : kProperties) info.properties.push_back({source.key, source.label, std::wstring(), false});
  ReadPropertySet(root.Get(), FMTID_SummaryInformation, L"\x0005" L"SummaryInformation", check, info.properties);
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows, and the D of the name is one.
  ReadPropertySet(root.Get(), FMTID_DocSummaryInformation, L"\x0005" L"DocumentSummaryInformation", check,
                  info.properties);
  if (!storagePath.empty()) info.storage = ReadStorageInfo(root.Get(), storagePath);
  return info;
}

std::wstring DocumentInfoText(const DocumentInfo& info) {
  std::wstring text = Line("Kind", Utf8ToWide(info.kind)) + Line("Class id", Utf8ToWide(info.classId)) +
                      Line("Elements", Count(info.storages, L"storage") + L", " + Count(info.streams, L"stream")) +
                      Line("Bytes", std::to_wstring(info.streamBytes) + L" in streams, " +
                                        std::to_wstring(info.fileBytes) + L" in the file");
  // Absent properties get no line here, whereas the JSON form keeps their members as null.
  for (const DocumentProperty& property : info.properties)
    if (property.present) text += Line(property.label, property.text);
  if (info.storage) {
    const StorageInfo& storage = *info.storage;
    wchar_t bits[16];
    // "0x", eight digits and the closing zero take 11 of the 16 places; state bits of 1 print as
    // 0x00000001.
    swprintf(bits, 16, L"0x%08lX", storage.stateBits);
    // The path is in the panel's OEM code page, unlike the class id, so it needs the other
    // conversion.
    text += Line("Storage", OemToWide(storage.path)) + Line("Storage class id", Utf8ToWide(storage.classId)) +
            Line("State bits", bits);
    if (!storage.created.empty()) text += Line("Made (UTC)", storage.created);
    if (!storage.modified.empty()) text += Line("Changed (UTC)", storage.modified);
    text += Line("Below it", Count(storage.storages, L"storage") + L", " + Count(storage.streams, L"stream") +
                                 L", " + std::to_wstring(storage.streamBytes) + L" bytes in streams");
  }
  return text;
}

std::string DocumentInfoJsonMembers(const DocumentInfo& info) {
  std::string json = "\"kind\": " + JsonString(info.kind) + ", \"classId\": " + JsonString(info.classId) +
                     ", \"storages\": " + std::to_string(info.storages) + ", \"streams\": " +
                     std::to_string(info.streams) + ", \"streamBytes\": " + std::to_string(info.streamBytes) +
                     ", \"fileBytes\": " + std::to_string(info.fileBytes) + ", \"properties\": {";
  for (size_t i = 0; i < info.properties.size(); ++i) {
    const DocumentProperty& property = info.properties[i];
    // The key is written without escaping, so keys in kProperties must hold no quote, backslash or
    // control character.
    json += std::string(i == 0 ? "" : ", ") + "\"" + property.key +
            "\": " + (property.present ? JsonString(property.text) : "null");
  }
  json += "}, \"storage\": ";
  if (!info.storage) return json + "null";
  const StorageInfo& storage = *info.storage;
  // A time the file does not keep becomes null, so a script never meets an empty string in its
  // place.
  auto time = [](const std::wstring& text) { return text.empty() ? std::string("null") : JsonString(text); };
  return json + "{\"path\": " + JsonString(storage.path) + ", \"classId\": " + JsonString(storage.classId) +
         ", \"stateBits\": " + std::to_string(storage.stateBits) + ", \"created\": " + time(storage.created) +
         ", \"modified\": " + time(storage.modified) + ", \"accessed\": " + time(storage.accessed) +
         ", \"storages\": " + std::to_string(storage.storages) + ", \"streams\": " +
         std::to_string(storage.streams) + ", \"streamBytes\": " + std::to_string(storage.streamBytes) + "}";
}
