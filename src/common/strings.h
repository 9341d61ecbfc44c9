// The module's own strings: an owned, always terminated buffer with a length and an allocation
// that grows by a fixed rule. Failures are thrown as message texts; CStringBase<char> is itself
// one kind of thrown failure object.
#pragma once

#include <cstddef>
#include <cstdint>

template <typename T>
class CStringBase {
 public:
  static const int kMaxLength = 0x20000000;

  CStringBase();
  CStringBase(const T* text);
  explicit CStringBase(T character);
  CStringBase(const CStringBase& other);
  CStringBase& operator=(const CStringBase& other);
  CStringBase& operator=(const T* text);
  ~CStringBase();

  int Length() const { return length; }
  int Allocation() const { return allocation; }
  bool IsEmpty() const { return length == 0; }
  const T* Text() const { return buffer; }
  operator const T*() const { return buffer; }

  void SetCapacity(int newLength);
  void GrowBy(int count);
  T* GetBuffer(int count);
  void ReleaseBuffer(int count = -1);
  void Empty();

  CStringBase& operator+=(T character);
  CStringBase& operator+=(const T* text);
  CStringBase& operator+=(const CStringBase& other);

  CStringBase Mid(int position, int count) const;
  CStringBase Mid(int position) const { return Mid(position, length - position); }
  CStringBase Left(int count) const { return Mid(0, count); }
  int Insert(int position, const CStringBase& text);
  int Delete(int position, int count = 1);
  int Find(T character, int start = 0) const;
  int Find(const T* text, int start = 0) const;
  void CheckIndex(int position) const;
  T operator[](int position) const {
    CheckIndex(position);
    return buffer[position];
  }

  void TrimLeft(const CStringBase<char>& set);
  void TrimRight(const CStringBase<char>& set);
  void TrimLeft();
  void TrimRight();

  // Byte order of the multi-byte text.
  int Compare(const T* text) const;
  bool operator==(const T* text) const { return Compare(text) == 0; }
  bool operator!=(const T* text) const { return Compare(text) != 0; }

 private:
  void Append(const T* text, int count);

  T* buffer;
  int length;
  int allocation;
};

template <typename T>
CStringBase<T> operator+(const CStringBase<T>& left, const CStringBase<T>& right);
template <typename T>
CStringBase<T> operator+(const CStringBase<T>& left, T right);
template <typename T>
CStringBase<T> operator+(const CStringBase<T>& left, const T* right);
template <typename T>
CStringBase<T> operator+(const T* left, const CStringBase<T>& right);

typedef CStringBase<char> CString;
typedef CStringBase<wchar_t> CWideString;

// An unsigned 32-bit number in decimal, without leading zeros, sign or blanks.
CStringBase<char> NumberToText(uint32_t number);

// The text of a fixed-size field that another party filled: up to its first zero, or the whole
// field when it holds none.
CStringBase<char> TextOfField(const char* field, int fieldSize);
// Copies a text into a fixed-size record field, cut so that the field keeps its terminator.
void CopyTextToField(char* field, size_t fieldSize, const char* text, size_t length);
inline void CopyTextToField(char* field, size_t fieldSize, const CStringBase<char>& text) {
  CopyTextToField(field, fieldSize, text.Text(), static_cast<size_t>(text.Length()));
}

// The length of a multi-byte character that starts at the given byte: 2 for a lead byte of the
// system's ANSI code page followed by a trail byte, else 1.
int MultiByteCharLength(const char* text);

// The raw growable byte block that the copy operations use as their transfer buffer.
class CByteBuffer {
 public:
  CByteBuffer() : size(0), data(nullptr) {}
  CByteBuffer(const CByteBuffer&) = delete;
  CByteBuffer& operator=(const CByteBuffer&) = delete;
  virtual ~CByteBuffer();

  void Grow(uint32_t count);
  uint32_t Size() const { return size; }
  unsigned char* Data() const { return data; }

 private:
  uint32_t size;
  unsigned char* data;
};
