// compact: the file rewritten whole, without the module.
#include <string>

#include "arguments.h"
#include "code_pages.h"
#include "compact_file.h"
#include "messages.h"
#include "verb_table.h"

// Passes the single typed path, which must not be empty, to CompactCompoundFile and turns a
// CompactError into a Failure whose message starts with that path.
int Compact(const Arguments& arguments) {
  Require(arguments.typed.size() == 1 && !arguments.typed[0].empty(), "compact takes FILE");
  try {
    CompactCompoundFile(arguments.typed[0]);
  } catch (const CompactError& error) {
    throw Failure{arguments.typed[0] + L" " + Utf8ToWide(error.what())};
  }
  return 0;
}
