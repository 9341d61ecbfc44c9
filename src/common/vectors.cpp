/*
 * Manages one raw block of equally sized elements, moved as bytes. An insertion checks its index,
 * makes room, shifts the tail and then counts the new slot, which the caller fills. Checks come
 * before changes, so misuse leaves the contents as they were.
 */
#include "common/vectors.h"

namespace {
const char kCapacityError[] = "Vector: Capacity error";
const char kIndexError[] = "Vector: Index Error";
const char kSizeError[] = "Vector: Size Error";
}  // namespace

CVectorBase::~CVectorBase() {
  delete[] items;
}

void CVectorBase::Reserve(int newCapacity) {
  if (newCapacity <= capacity) return;
  if (newCapacity < size || newCapacity > kMaxCapacity) throw kCapacityError;
  // The old block is released after the new one exists, so a failed allocation loses nothing.
  unsigned char* newItems = new unsigned char[static_cast<size_t>(newCapacity) * elementSize];
  if (items != nullptr) std::memcpy(newItems, items, static_cast<size_t>(capacity) * elementSize);
  delete[] items;
  items = newItems;
  capacity = newCapacity;
}

void CVectorBase::Grow() {
  // From empty, the capacity runs 4, 8, 12, 28, 44, 60, 76, 114.
  int step = capacity > 64 ? capacity / 2 : (capacity > 8 ? 16 : 4);
  long long wanted = static_cast<long long>(capacity) + step;
  if (wanted > kMaxCapacity) throw kCapacityError;
  Reserve(static_cast<int>(wanted));
}

void CVectorBase::EnsureRoom() {
  if (size == capacity) Grow();
}

void CVectorBase::CheckRange(int index, int& count) const {
  if (index < 0 || index > size) throw kIndexError;
  if (count < 0) throw kSizeError;
  // With size 5, index 3 and count 10, count becomes 2. Subtracting avoids the overflow that index
  // + count could cause.
  if (count > size - index) count = size - index;
}

void CVectorBase::CheckElement(int index) const {
  if (index < 0 || index >= size) throw kIndexError;
}

void CVectorBase::MoveItems(int to, int from) {
  // Uses the old size for the tail length, so callers change size afterwards.
  std::memmove(Slot(to), Slot(from), static_cast<size_t>(size - from) * elementSize);
}

void CVectorBase::InsertSlot(int index) {
  int one = 1;
  CheckRange(index, one);
  EnsureRoom();
  MoveItems(index + 1, index);
  ++size;
}

void CVectorBase::DeleteRange(int index, int count) {
  CheckRange(index, count);
  if (count > 0) {
    MoveItems(index, index + count);
    size -= count;
  }
}
