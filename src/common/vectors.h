// The module's growable arrays: an untyped base that manages a block of equally sized elements,
// values stored in place, and heap objects that the vector owns. They grow by a fixed rule,
// never shrink their block, and throw their three message texts on misuse before changing anything.
#pragma once

#include <cstring>
#include <memory>

class CVectorBase {
 public:
  static const int kMaxCapacity = 0x20000000;

  explicit CVectorBase(int elementSize)
      : capacity(0), size(0), items(nullptr), elementSize(elementSize) {}
  CVectorBase(const CVectorBase&) = delete;
  CVectorBase& operator=(const CVectorBase&) = delete;
  virtual ~CVectorBase();
  virtual void DeleteRange(int index, int count);

  void Reserve(int newCapacity);
  void Grow();
  void EnsureRoom();
  void CheckRange(int index, int& count) const;
  void Clear() { DeleteRange(0, size); }

  int Size() const { return size; }
  int Capacity() const { return capacity; }

 protected:
  void MoveItems(int to, int from);
  void InsertSlot(int index);
  void CheckElement(int index) const;
  unsigned char* Slot(int index) const { return items + static_cast<size_t>(index) * elementSize; }

  int capacity;
  int size;
  unsigned char* items;
  int elementSize;
};

// Values stored in place and copied byte for byte.
template <typename T>
class CVector : public CVectorBase {
 public:
  CVector() : CVectorBase(sizeof(T)) {}

  virtual int Add(const T& value) {
    EnsureRoom();
    std::memcpy(Slot(size), &value, sizeof(T));
    return size++;
  }
  virtual void Insert(int index, const T& value) {
    InsertSlot(index);
    std::memcpy(Slot(index), &value, sizeof(T));
  }

  T& operator[](int index) {
    CheckElement(index);
    return reinterpret_cast<T*>(items)[index];
  }
  const T& operator[](int index) const {
    CheckElement(index);
    return reinterpret_cast<const T*>(items)[index];
  }
  // The contiguous block of elements (null while the vector never held one).
  const T* Items() const { return reinterpret_cast<const T*>(items); }
};

// Pointers to heap copies that the vector makes and owns.
template <typename T>
class COwningVector : public CVector<void*> {
 public:
  COwningVector() = default;
  ~COwningVector() override { Clear(); }

  virtual int Add(const T& value) {
    std::unique_ptr<T> copy(new T(value));
    EnsureRoom();
    *reinterpret_cast<void**>(Slot(size)) = copy.release();
    return size++;
  }
  virtual void Insert(int index, const T& value) {
    std::unique_ptr<T> copy(new T(value));
    InsertSlot(index);
    *reinterpret_cast<void**>(Slot(index)) = copy.release();
  }
  void DeleteRange(int index, int count) override {
    CheckRange(index, count);
    for (int i = index; i < index + count; ++i) delete static_cast<T*>(*reinterpret_cast<void**>(Slot(i)));
    CVectorBase::DeleteRange(index, count);
  }

  T& operator[](int index) { return *static_cast<T*>(CVector<void*>::operator[](index)); }
  const T& operator[](int index) const { return *static_cast<T*>(CVector<void*>::operator[](index)); }
  T& Back() { return (*this)[size - 1]; }
};
