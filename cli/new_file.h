// A new, empty compound file on disk, as a writer of such documents starts one.
#pragma once

#include <stdexcept>
#include <string>

class NewFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes an empty compound file at the Windows path. An existing file is refused unless
// `replace`, and a read-only one always. The file is written beside its target under a marked
// temporary name, put on the disk, and only then takes the target's name: a failure leaves an
// existing file as it was and nothing beside it. Throws NewFileError with the reason.
void MakeEmptyCompoundFile(const std::wstring& path, bool replace);
