// The chain of open storages of one panel: level 0 is the compound file's root, the top level is
// the current storage. Every storage operation of the panels goes through here with fixed
// access modes; failures are thrown.
#pragma once

#include <cstdint>

#include "common/vectors.h"
#include "storage/element_info.h"
#include "storage/interface_ref.h"

class CStorageStack {
 public:
  int Depth() const { return levels.Size(); }
  void SetReadOnly(bool value) { readOnly = value; }
  bool IsReadOnly() const { return readOnly; }

  void SetRoot(const CStorageRef& root);
  void Pop();
  void PopTo(int depth);
  void PopToRoot() { PopTo(1); }
  void PopAll() { PopTo(0); }

  void OpenChild(const wchar_t* name);
  void OpenOrCreateChild(const wchar_t* name);
  bool CreateChild(const wchar_t* name);
  void OpenStream(const wchar_t* name, CStreamRef& stream);
  // A new, empty stream; a stream of that name is replaced.
  void CreateStream(const wchar_t* name, CStreamRef& stream);
  void DestroyElement(const wchar_t* name);
  // Whether the current storage holds a storage, or a stream, that the service finds under this
  // name (it matches names without regard to case).
  bool HoldsStorage(const wchar_t* name);
  bool HoldsStream(const wchar_t* name);
  void StatLevel(int level, CElementInfo& info);
  BSTR GetLevelName(int level);

  // Writes out what the service still holds of the compound file; false when it refuses or no
  // file is open. Never throws.
  bool CommitRoot() const;

  // The current storage; the stack must not be empty.
  IStorage* Current() const;

 private:
  COwningVector<CStorageRef> levels;
  bool readOnly = false;
};

// Brings the stack back to the depth it had when the guard was made, on every way out.
class CStorageDepthGuard {
 public:
  explicit CStorageDepthGuard(CStorageStack& stack) : stack(stack), depth(stack.Depth()) {}
  ~CStorageDepthGuard() { stack.PopTo(depth); }
  CStorageDepthGuard(const CStorageDepthGuard&) = delete;
  CStorageDepthGuard& operator=(const CStorageDepthGuard&) = delete;

 private:
  CStorageStack& stack;
  int depth;
};

// Opens the compound file held in `bytes` in direct mode with exclusive sharing; false on any
// failure, a file that is not a compound file among them. What the service writes reaches the
// file only inside the file layer's transactions (file_lock_bytes.h).
bool OpenCompoundFile(ILockBytes* bytes, CStorageRef& root, bool readOnly);
uint64_t GetStreamSize(const CStreamRef& stream);
