// What the front end reads of a compound file itself, beside what the module's panel says: the
// root's class id, the kind of document, how many elements and bytes it holds, and the summary
// properties that writers of such documents keep. Read through the system's storage and
// property-set services, with the file opened for reading and shared with other readers.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct DocumentProperty {
  const char* key;    // the JSON member: "title", "lastSavedBy", "created", ...
  const char* label;  // the text form's label: "Title", "Last saved by", "Created", ...
  std::wstring text;  // a time as ISO 8601 UTC
  bool present = false;
};

// One storage of the document, as the service states it.
struct StorageInfo {
  std::string path;     // panel names joined by backslashes
  std::string classId;
  unsigned long stateBits = 0;
  std::wstring created;  // ISO 8601 UTC, empty when the file keeps no time
  std::wstring modified;
  std::wstring accessed;
  uint64_t storages = 0;  // below it
  uint64_t streams = 0;
  uint64_t streamBytes = 0;
};

struct DocumentInfo {
  std::string classId;  // "{00020906-0000-0000-C000-000000000046}"; all zeros when none is set
  std::string kind;     // "word-processor document", ..., "other"
  uint64_t storages = 0;  // below the root
  uint64_t streams = 0;
  uint64_t streamBytes = 0;  // the streams' sizes added up
  uint64_t fileBytes = 0;
  // Every property the front end knows, in a fixed order; those the file lacks not present.
  std::vector<DocumentProperty> properties;
  // The storage asked about, when one was.
  std::optional<StorageInfo> storage;
};

class DocumentInfoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the file at the path, given in the code page of the file functions, as the module's is. Throws DocumentInfoError when the file cannot be read as
// a compound file (the module's own opening then says why); a property set that cannot be read
// leaves its properties absent.
// With a storage path (the panel's names from the root, as the panel spells them), that storage
// is described too.
DocumentInfo ReadDocumentInfo(const std::string& path, const std::vector<std::string>& storagePath = {});

// The text form, one "Label: value" line each.
std::wstring DocumentInfoText(const DocumentInfo& info);
// The members of the JSON form, without the braces around them.
std::string DocumentInfoJsonMembers(const DocumentInfo& info);
