// kelmora compact FILE: the one way a compound file is rewritten whole, and only when the user
// asks. The storage service copies every element into a new file of the same version and sector
// size beside the old one; what the service drops (state bits, element times) is put back from
// the old file's directory; the new file takes the old one's place through the system's
// replace-a-file call, which keeps the file's access list, streams and times on Windows. Deleted
// streams' bytes and free sectors stay behind with the old file. Any failure before the replace
// leaves the file as it was and removes the new one.
#pragma once

#include <stdexcept>
#include <string>

// What `kelmora help compact` says of the verb.
extern const char kCompactText[];

class CompactError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compacts the file at the Windows path; a symbolic link's target is compacted and the link
// kept. Progress goes to the error stream when it is a terminal. Throws CompactError with what
// to say after the file's name ("has 2 links; ...").
void CompactCompoundFile(const std::wstring& path);
