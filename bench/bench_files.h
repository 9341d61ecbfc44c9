// The compound files and folders that the benchmark measures on, made with the storage service.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// A compound file whose root holds the given number of small streams.
void MakeFlatFile(const std::string& path, int streams);
// The same, its streams created in an order that leaves the service's tree of names balanced.
void MakeBalancedFlatFile(const std::string& path, int streams);
// A compound file with one chain of nested storages, each named "Level<n>".
void MakeDeepFile(const std::string& path, int depth);
// A compound file with a tree of storages and streams of mixed sizes, about totalBytes in all;
// gives the number of bytes written.
uint64_t MakeMixedTree(const std::string& path, uint64_t totalBytes);
// A compound file with `storages` storages of `streamsEach` small streams each, and beside them
// one stream of `largeBytes`.
void MakeManyElementsFile(const std::string& path, int storages, int streamsEach, uint64_t largeBytes);

// A compound file written byte by byte: `entries` small streams of 100 bytes at the root, all
// starting on one chain of `chainSectors` small sectors (a crafted file; the service lists it).
void MakeSharedChainFile(const std::string& path, uint32_t entries, uint32_t chainSectors);

// A compound file written byte by byte whose root holds `streams` empty streams, S000000 and on,
// in a balanced tree: a storage of many elements made in a moment (the service takes minutes).
void MakeWideFile(const std::string& path, uint32_t streams);
// A sound compound file of a few streams whose header counts `extensionSectors` sectors of the
// allocation table's extension list, the list's start a free sector.
void MakeCraftedCountFile(const std::string& path, uint32_t extensionSectors);

std::wstring Wide(const std::string& text);
void Check(HRESULT result, const char* what);
