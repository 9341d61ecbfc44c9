// The metadata of directory entries that a write operation did not mean to change. The storage
// service here rewrites every entry it touches (the root on each copy in, a neighbour on a
// delete, where a tree link changes) and drops the entry's state bits and the high half of its
// modification time on the way. At the end of a transaction the file layer puts back the class
// id, state bits and times of each entry that was there before and is still the same element:
// same slot, type and name, and for a stream the same first sector and size. The module itself
// never changes these fields, so whatever differs in such an entry is the service's loss.
#pragma once

#include <cstdint>
#include <functional>

// Reads `count` bytes at an offset of the file, as it stood before the transaction or as it
// stands now; false on a failed read.
typedef std::function<bool(uint64_t offset, uint8_t* buffer, uint32_t count)> CByteReader;
typedef std::function<bool(uint64_t offset, const uint8_t* buffer, uint32_t count)> CByteWriter;

// Walks the directory as it stood before (bounded: never more sectors than the file held) and
// writes back through `write` each sector whose entries lost metadata. False when a read or a
// write fails; a file whose header is not a compound file's is left alone.
bool RestoreEntryMetadata(const CByteReader& before, const CByteReader& now, const CByteWriter& write,
                          uint64_t sizeBefore);
