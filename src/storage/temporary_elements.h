// Elements that exist only while a write is under way, under names no user element has: a
// control character first and a random part. A stream being written and a storage being deleted
// carry the discard mark; an element set aside by a replace carries the aside mark and its own
// name, so that it can be put back. Listings never show them, and the next opening for writing
// finishes what an interrupted write left: it puts back what was set aside and removes the rest.
//
// The storage service keeps an entry's name length from its creation through every rename, and
// other readers go by that length. So a stream that is to take a name is created under a
// temporary name of the same length, and an element set aside takes back its own name before
// anything else reads it.
#pragma once

#include <objbase.h>

#include <string>
#include <vector>

#include "storage/element_path_key.h"

bool IsTemporaryName(const wchar_t* name, size_t length);

// A random name of the same length as `finalName` that carries the discard mark; a name that is
// taken gives way to another one, up to kTemporaryNameAttempts. A 31-character final name keeps
// its first character second in the temporary name (see AsideName).
std::wstring TemporaryNameFor(const std::wstring& finalName);
const int kTemporaryNameAttempts = 64;

// The name under which a replace sets the element `name` aside. A 31-character name has no room
// for the mark: the aside name then drops its first character, which the replacement's temporary
// name keeps until the replacement takes the name.
std::wstring AsideName(const std::wstring& name);

// Destroys an element after moving it out of sight in one step, so that an element whose
// destruction is cut short is never seen half destroyed. Returns the service's result.
HRESULT DestroyOutOfSight(IStorage* storage, const std::wstring& name);

// Puts back every element set aside, removes every other temporary element, in the storage and
// all storages below it. Best effort: what the service refuses is left as it is, and the paths
// of the temporary elements still there afterwards are returned.
std::vector<CElementPath> FinishInterruptedWrites(IStorage* root);
