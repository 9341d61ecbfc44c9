/*
 * Finds the slot that holds a function's address in a loaded module's import table and swaps the
 * pointer there, putting the old one back on destruction. In between, calls the module makes
 * through that slot reach the replacement; an address obtained in another way, such as from
 * GetProcAddress, is not affected.
 */
#include "import_hook.h"

#include <cstring>

namespace {

// The module's import address slot of the named function, from whichever library it imports it.
void** FindImportSlot(HMODULE module, const char* function) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* headers = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name != 0;
       ++library) {
    // The loader overwrites the FirstThunk entries with addresses, so names are read from the
    // parallel OriginalFirstThunk table; a library without one is passed over.
    if (library->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

void WriteSlot(void** slot, void* value) {
  DWORD oldProtection = 0;
  VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &oldProtection);
  *slot = value;
  VirtualProtect(slot, sizeof(void*), oldProtection, &oldProtection);
}

}  // namespace

ImportHook::ImportHook(HMODULE module, const char* function, void* replacement) {
  if (module == nullptr) return;
  slot = FindImportSlot(module, function);
  if (slot == nullptr) return;
  // Saved before the slot is overwritten: the destructor and Original() both depend on it.
  original = *slot;
  WriteSlot(slot, replacement);
}

ImportHook::~ImportHook() {
  if (slot != nullptr) WriteSlot(slot, original);
}
