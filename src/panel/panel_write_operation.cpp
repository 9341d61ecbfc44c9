// A write operation as one transaction of the file layer, with a savepoint per item.
#include "common/error_codes.h"
#include "panel/operation_stopped.h"
#include "panel/storage_panel.h"

namespace {

const char kFileHeld[] = "Another program or panel has the file open; nothing was changed: ";
const char kJournalInTheWay[] =
    "A file in the place of the write's journal lies beside the compound file; nothing was changed: ";
const char kCannotTake[] = "Can not open the compound file for writing; nothing was changed: ";
const char kCannotWrite[] = "Can not write the changes to the compound file";
const char kCannotOpenAgain[] = "The compound file can not be opened again after its change was undone: ";

}  // namespace

CStoragePanel::CWriteOperation::CWriteOperation(CStoragePanel& panel, uint64_t growth) : panel(panel) {
  if (panel.storages.IsReadOnly() || panel.fileBytes.IsEmpty()) return;
  place = panel.PathOfCurrentStorage();
  if (!panel.fileBytes->BeginTransaction(growth)) {
    switch (panel.fileBytes->LastRefusal()) {
      case CFileLockBytes::Refusal::kHeld:
        throw CStringBase<char>(kFileHeld) + panel.filePath;
      case CFileLockBytes::Refusal::kJournalInTheWay:
        throw CStringBase<char>(kJournalInTheWay) + panel.filePath;
      default:
        throw CStringBase<char>(kCannotTake) + panel.filePath;
    }
  }
  active = true;
}

CStoragePanel::CWriteOperation::~CWriteOperation() {
  if (!active || finished) return;
  // A destructor must not throw: the failure that ended the operation is the one reported.
  try {
    UndoOperation();
  } catch (...) {
  }
}

void CStoragePanel::CWriteOperation::RunItem(const std::function<void()>& item) {
  ThrowIfOperationStopRequested();
  if (!active) {
    item();
    return;
  }
  panel.fileBytes->SetSavepoint();
  try {
    item();
    ThrowIfOperationStopRequested();
  } catch (const COperationStopped&) {
    throw;
  } catch (...) {
    // The earlier items stay, on the disk; when this item cannot be undone alone, the destructor
    // undoes the whole operation.
    if (UndoItem() && Commit()) finished = true;
    throw;
  }
}

void CStoragePanel::CWriteOperation::Finish() {
  // On a read-only panel the service refused every change itself.
  if (!active) return;
  if (!Commit()) throw kCannotWrite;
  finished = true;
}

bool CStoragePanel::CWriteOperation::Commit() {
  return panel.storages.CommitRoot() && panel.fileBytes->Commit();
}

bool CStoragePanel::CWriteOperation::UndoItem() {
  panel.storages.PopAll();
  bool undone = panel.fileBytes->RollbackToSavepoint();
  OpenStoragesAgain();
  return undone;
}

void CStoragePanel::CWriteOperation::UndoOperation() {
  panel.storages.PopAll();
  panel.fileBytes->Rollback();
  finished = true;
  OpenStoragesAgain();
}

void CStoragePanel::CWriteOperation::OpenStoragesAgain() {
  panel.storages.PopAll();
  CStorageRef root;
  if (!OpenCompoundFile(panel.fileBytes.Get(), root, panel.storages.IsReadOnly()))
    throw CStringBase<char>(kCannotOpenAgain) + panel.filePath;
  panel.storages.SetRoot(root);
  try {
    for (const std::wstring& name : place) panel.storages.OpenChild(name.c_str());
  } catch (...) {
    // The panel stands as far down as the storages still go.
  }
  panel.currentPath = BuildCurrentPath(panel.storages);
}
