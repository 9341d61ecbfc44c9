// What one copy (out with GetFiles, in with PutFiles) keeps while it runs. It is made when the
// copy begins and ends with it, so nothing is held from one operation to the next.
#pragma once

#include "common/durable_output.h"
#include "panel/copied_sources.h"
#include "panel/names_written.h"

struct CCopyOperation {
  // A copy out writes files and folders, a copy in elements.
  explicit CCopyOperation(NameFold written = NameFold::kFileSystem) : namesWritten(written) {}

  // What the copy has written, so that it does not replace its own work.
  CNamesWritten namesWritten;
  // A copy in only: the sources that a move may delete.
  CCopiedSources copiedSources;
  // A copy out only: the files and folders it writes on disk.
  CDurableOutput files;
};
