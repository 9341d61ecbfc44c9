// new: an empty compound file, made without the module.
#include <string>

#include "arguments.h"
#include "code_pages.h"
#include "messages.h"
#include "new_file.h"
#include "verb_table.h"

// Makes an empty compound file at the typed path, handing on --force, and turns a NewFileError
// into a Failure that starts with that path.
int New(const Arguments& arguments) {
  Require(arguments.typed.size() == 1, "new takes FILE");
  const std::wstring& file = arguments.typed[0];
  // An empty argument still counts as one, so the check above lets it through.
  if (file.empty()) throw UsageError{"an empty argument names no file"};
  try {
    MakeEmptyCompoundFile(file, arguments.force);
  } catch (const NewFileError& error) {
    throw Failure{file + L" " + Utf8ToWide(error.what())};
  }
  return 0;
}
