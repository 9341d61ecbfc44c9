// How the storage service itself tells element names apart, asked of it with a compound file in
// memory: the measure for the module's own matching of names.
#pragma once

#include <string>

// Whether the service takes the two names for one: with a stream of the first name in a storage,
// a stream of the second cannot be created beside it.
bool ServiceTakesForOne(const std::wstring& first, const std::wstring& second);
