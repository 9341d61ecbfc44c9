/*
 * Implements a string class for 8-bit and wide text, with helpers for numbers, fixed-size fields
 * and a growing byte array. A string owns a zero-terminated heap buffer whose length stays below
 * its allocation; buffers are replaced only in SetCapacity, which GrowBy calls with spare room for
 * appends and inserts. Code that writes into the buffer directly calls GetBuffer first and
 * ReleaseBuffer afterwards, since only the latter brings length and terminator up to date.
 * Searching and trimming step by whole characters, so that the second byte of a double-byte
 * character is not taken for a character of its own.
 */
#include "common/strings.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <type_traits>

#include "common/error_codes.h"

namespace {

const char kCapacityError[] = "String: Capacity error";
const char kIndexError[] = "String: Index Error";
const char kDefaultTrimSet[] = " \n\t";

template <typename T>
int TextLength(const T* text) {
  int count = 0;
  while (text[count] != 0) ++count;
  return count;
}

template <typename T>
void CopyCharacters(T* target, const T* source, int count) {
  // Insert and Delete shift text within one buffer, so source and target can overlap; memcpy would
  // not allow that.
  std::memmove(target, source, sizeof(T) * static_cast<size_t>(count));
}

// Characters of the 8-bit form are walked one multi-byte character at a time; the wide form
// has one unit per character.
int CharacterLength(const char* text) { return MultiByteCharLength(text); }
int CharacterLength(const wchar_t*) { return 1; }

// Both sides as unsigned values: a plain char is signed, and widened as it stands it would
// never equal a set byte of 0x80 or above.
template <typename T>
bool InSet(const CStringBase<char>& set, T character) {
  auto value = static_cast<typename std::make_unsigned<T>::type>(character);
  for (int i = 0; i < set.Length(); ++i)
    if (static_cast<unsigned char>(set.Text()[i]) == value) return true;
  return false;
}

}  // namespace

int MultiByteCharLength(const char* text) {
  // A lead byte directly before the terminator counts as one byte. Counting two would carry a walk
  // past the end of the text.
  if (text[0] != 0 && IsDBCSLeadByte(static_cast<BYTE>(text[0])) && text[1] != 0) return 2;
  return 1;
}

template <typename T>
CStringBase<T>::CStringBase() : buffer(nullptr), length(0), allocation(0) {
  // Even an empty string gets a buffer, which is why Empty, Append and Compare can use `buffer`
  // without a null test.
  SetCapacity(15);
}

template <typename T>
CStringBase<T>::CStringBase(const T* text) : buffer(nullptr), length(0), allocation(0) {
  int count = TextLength(text);
  SetCapacity(count);
  Append(text, count);
}

template <typename T>
CStringBase<T>::CStringBase(T character) : buffer(nullptr), length(0), allocation(0) {
  SetCapacity(1);
  Append(&character, 1);
}

template <typename T>
CStringBase<T>::CStringBase(const CStringBase& other) : buffer(nullptr), length(0), allocation(0) {
  SetCapacity(other.length);
  Append(other.buffer, other.length);
}

template <typename T>
CStringBase<T>& CStringBase<T>::operator=(const CStringBase& other) {
  if (this == &other) return *this;
  // Emptied first because SetCapacity refuses a size below the current length, and the new text
  // may be shorter.
  Empty();
  SetCapacity(other.length);
  Append(other.buffer, other.length);
  return *this;
}

template <typename T>
CStringBase<T>& CStringBase<T>::operator=(const T* text) {
  // The temporary copies the text before this buffer changes, so `text` may point into this very
  // string.
  return *this = CStringBase(text);
}

template <typename T>
CStringBase<T>::~CStringBase() {
  delete[] buffer;
}

template <typename T>
void CStringBase<T>::SetCapacity(int newLength) {
  if (buffer != nullptr && newLength + 1 == allocation) return;
  if (newLength > kMaxLength || newLength < length) throw kCapacityError;
  // Allocated before the old buffer is deleted: if `new` throws, the string still holds its text.
  T* newBuffer = new T[static_cast<size_t>(newLength) + 1];
  if (buffer != nullptr)
    CopyCharacters(newBuffer, buffer, length + 1);
  else
    newBuffer[0] = 0;
  delete[] buffer;
  buffer = newBuffer;
  allocation = newLength + 1;
}

template <typename T>
void CStringBase<T>::GrowBy(int count) {
  int free = allocation - length - 1;
  if (count <= free) return;
  // Spare room grows with the string, to keep repeated appends from reallocating each time. With
  // 15 characters in an allocation of 16, appending one gives step 16 and SetCapacity(32);
  // appending 40 raises the step to 40 and asks for 56.
  int step = allocation > 64 ? allocation / 2 : (allocation > 8 ? 16 : 4);
  if (free + step < count) step = count - free;
  // Computed in 64 bits so that a huge request reaches SetCapacity's limit instead of wrapping.
  long long wanted = static_cast<long long>(allocation) + step;
  if (wanted > kMaxLength) throw kCapacityError;
  SetCapacity(static_cast<int>(wanted));
}

template <typename T>
T* CStringBase<T>::GetBuffer(int count) {
  // `count` is the number of units the caller may write, terminator included. Existing text is
  // kept when the buffer is replaced.
  if (allocation < count) SetCapacity(count);
  return buffer;
}

template <typename T>
void CStringBase<T>::ReleaseBuffer(int count) {
  int newLength = count;
  if (count == -1) {
    // Never look past the allocation for a terminator that direct writing may have left out.
    newLength = 0;
    while (newLength < allocation && buffer[newLength] != 0) ++newLength;
  }
  // A length equal to the allocation is refused too, as the terminator needs the last unit.
  if (newLength < 0 || newLength >= allocation) throw kTextLengthOutsideBuffer;
  length = newLength;
  buffer[length] = 0;
}

template <typename T>
void CStringBase<T>::Empty() {
  length = 0;
  buffer[0] = 0;
}

template <typename T>
void CStringBase<T>::Append(const T* text, int count) {
  // This can delete the old buffer, so `text` must not point into it; operator+= makes a copy when
  // a string is added to itself.
  GrowBy(count);
  CopyCharacters(buffer + length, text, count);
  length += count;
  buffer[length] = 0;
}

template <typename T>
CStringBase<T>& CStringBase<T>::operator+=(T character) {
  Append(&character, 1);
  return *this;
}

template <typename T>
CStringBase<T>& CStringBase<T>::operator+=(const T* text) {
  Append(text, TextLength(text));
  return *this;
}

template <typename T>
CStringBase<T>& CStringBase<T>::operator+=(const CStringBase& other) {
  if (this == &other) {
    CStringBase copy(other);
    Append(copy.buffer, copy.length);
  } else {
    Append(other.buffer, other.length);
  }
  return *this;
}

template <typename T>
CStringBase<T> CStringBase<T>::Mid(int position, int count) const {
  CheckIndex(position);
  // A count that runs past the end is cut: Mid(4, 10) of "abcdef" gives "ef". A position equal to
  // the length gives an empty string.
  if (count > length - position) count = length - position;
  if (count < 0) throw kCapacityError;
  CStringBase result;
  result.SetCapacity(count);
  result.Append(buffer + position, count);
  return result;
}

template <typename T>
int CStringBase<T>::Insert(int position, const CStringBase& text) {
  if (position < 0) throw kIndexError;
  if (position > length) position = length;
  if (text.length == 0) return length;
  CStringBase copy(text);  // the text may be this string itself
  GrowBy(copy.length);
  // The tail moves first, together with its terminator; copying the new text first would overwrite
  // it. Inserting "cd" at 2 in "abef" moves three units to index 4, then fills indexes 2 and 3.
  CopyCharacters(buffer + position + copy.length, buffer + position, length - position + 1);
  CopyCharacters(buffer + position, copy.buffer, copy.length);
  length += copy.length;
  return length;
}

template <typename T>
int CStringBase<T>::Delete(int position, int count) {
  CheckIndex(position);
  // Asking for more than is left deletes to the end; a zero or negative count changes nothing.
  if (count > length - position) count = length - position;
  if (count > 0) {
    CopyCharacters(buffer + position, buffer + position + count, length - position - count + 1);
    length -= count;
  }
  return length;
}

template <typename T>
int CStringBase<T>::Find(T character, int start) const {
  CheckIndex(start);
  // Stepping by characters skips trail bytes: in code page 932 the pair 0x83 0x5C is one
  // character, and its second byte is not reported as a backslash.
  for (int i = start; i < length; i += CharacterLength(buffer + i))
    if (buffer[i] == character) return i;
  return -1;
}

template <typename T>
int CStringBase<T>::Find(const T* text, int start) const {
  CheckIndex(start);
  int count = TextLength(text);
  // The bound keeps the comparison inside the text. An empty `text` matches at once and returns
  // `start`.
  for (int i = start; i + count <= length; i += CharacterLength(buffer + i)) {
    if (std::memcmp(buffer + i, text, sizeof(T) * static_cast<size_t>(count)) == 0) return i;
  }
  return -1;
}

template <typename T>
void CStringBase<T>::CheckIndex(int position) const {
  // The length itself is a valid position, the end of the text, so searching or cutting there is
  // allowed.
  if (position < 0 || position > length) throw kIndexError;
}

template <typename T>
void CStringBase<T>::TrimLeft(const CStringBase<char>& set) {
  int position = 0;
  while (position < length && InSet(set, buffer[position]))
    position += CharacterLength(buffer + position);
  if (position > length) position = length;
  Delete(0, position);
}

template <typename T>
void CStringBase<T>::TrimRight(const CStringBase<char>& set) {
  // The walk goes forward because a trail byte cannot be told reliably from the end. `runStart`
  // marks where the latest unbroken run of set characters began: for "a b " it is 1, is reset at
  // "b", then becomes 3, and the text is cut there.
  int runStart = -1;
  for (int i = 0; i < length; i += CharacterLength(buffer + i)) {
    if (InSet(set, buffer[i])) {
      if (runStart < 0) runStart = i;
    } else {
      runStart = -1;
    }
  }
  if (runStart >= 0) {
    length = runStart;
    buffer[length] = 0;
  }
}

template <typename T>
void CStringBase<T>::TrimLeft() {
  TrimLeft(CStringBase<char>(kDefaultTrimSet));
}

template <typename T>
void CStringBase<T>::TrimRight() {
  TrimRight(CStringBase<char>(kDefaultTrimSet));
}

template <typename T>
int CStringBase<T>::Compare(const T* text) const {
  for (int i = 0;; ++i) {
    // Unsigned values make bytes of 0x80 and above sort after ASCII. The order is by code unit,
    // without regard to locale, and the shorter of two texts with a common start comes first.
    auto a = static_cast<typename std::make_unsigned<T>::type>(buffer[i]);
    auto b = static_cast<typename std::make_unsigned<T>::type>(text[i]);
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
}

template <typename T>
CStringBase<T> operator+(const CStringBase<T>& left, const CStringBase<T>& right) {
  CStringBase<T> result(left);
  result += right;
  // Rebuilding from the text gives a buffer of exactly the needed size, without the spare room
  // that += may have added.
  return CStringBase<T>(result.Text());
}

template <typename T>
CStringBase<T> operator+(const CStringBase<T>& left, T right) {
  CStringBase<T> result(left);
  result += right;
  return CStringBase<T>(result.Text());
}

template <typename T>
CStringBase<T> operator+(const CStringBase<T>& left, const T* right) {
  CStringBase<T> result(left);
  result += right;
  return CStringBase<T>(result.Text());
}

template <typename T>
CStringBase<T> operator+(const T* left, const CStringBase<T>& right) {
  CStringBase<T> result(left);
  result += right;
  return CStringBase<T>(result.Text());
}

// The template bodies are in this source file, so other files can link only to the types
// instantiated here. A new character type, or another operand form of operator+, needs its own
// line.
template class CStringBase<char>;
template class CStringBase<wchar_t>;
template CStringBase<char> operator+(const CStringBase<char>&, const CStringBase<char>&);
template CStringBase<char> operator+(const CStringBase<char>&, char);
template CStringBase<char> operator+(const CStringBase<char>&, const char*);
template CStringBase<char> operator+(const char*, const CStringBase<char>&);
template CStringBase<wchar_t> operator+(const CStringBase<wchar_t>&, const CStringBase<wchar_t>&);
template CStringBase<wchar_t> operator+(const CStringBase<wchar_t>&, wchar_t);
template CStringBase<wchar_t> operator+(const CStringBase<wchar_t>&, const wchar_t*);
template CStringBase<wchar_t> operator+(const wchar_t*, const CStringBase<wchar_t>&);

CStringBase<char> NumberToText(uint32_t number) {
  // Room for the ten digits of 4294967295 and a terminator. Digits are filled in from the back:
  // 305 puts '5' at index 9, '0' at 8 and '3' at 7, where the text then starts. The do loop makes
  // zero come out as "0".
  char digits[11];
  int position = 10;
  digits[position] = 0;
  do {
    digits[--position] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  return CStringBase<char>(digits + position);
}

// A field filled to its last byte may have no terminator, so the scan stops at `fieldSize` as
// well, and ReleaseBuffer adds the terminator to the copy.
CStringBase<char> TextOfField(const char* field, int fieldSize) {
  int length = 0;
  while (length < fieldSize && field[length] != 0) ++length;
  CStringBase<char> text;
  text.SetCapacity(length);
  std::memcpy(text.GetBuffer(length + 1), field, static_cast<size_t>(length));
  text.ReleaseBuffer(length);
  return text;
}

void CopyTextToField(char* field, size_t fieldSize, const char* text, size_t length) {
  // Text that does not fit is cut to leave room for the terminator: ten bytes into a field of
  // eight copies seven. `fieldSize` must be at least 1, because 0 - 1 wraps around.
  if (length >= fieldSize) length = fieldSize - 1;
  std::memcpy(field, text, length);
  field[length] = 0;
}

CByteBuffer::~CByteBuffer() {
  delete[] data;
}

void CByteBuffer::Grow(uint32_t count) {
  // `size` is the whole allocation, and it grows by at least `count`: from 100, a count of 10
  // gives 125, while a count of 50 gives 150. Old bytes are kept; the added ones are not
  // initialised.
  uint32_t step = size > 64 ? size / 4 : (size > 8 ? 16 : 4);
  if (step < count) step = count;
  unsigned char* newData = new unsigned char[size + step];
  if (size > 0) std::memcpy(newData, data, size);
  delete[] data;
  data = newData;
  size += step;
}
