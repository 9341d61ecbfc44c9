// A new, empty compound file on disk, as a writer of such documents starts one.
#pragma once

#include <stdexcept>
#include <string>

class NewFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes an empty compound file at the Windows path. An existing file is refused unless
// `replace`; then the new file is written beside it first and takes its place whole, so a
// failure leaves the old file as it was. Throws NewFileError with the reason.
void MakeEmptyCompoundFile(const std::wstring& path, bool replace);
