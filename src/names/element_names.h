// The two-way mapping between UTF-16 element names and 8-bit panel and disk names.
// Packed installer-database names show unpacked behind "{MSI}"; bytes that cannot stand in a
// name are written as a decimal number in square brackets.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "common/strings.h"

CStringBase<char> ElementNameToPanelName(const wchar_t* name);
CStringBase<char> ElementNameToDiskName(const wchar_t* name);
// A new BSTR; the caller frees it with SysFreeString.
BSTR PanelNameToElementName(const CStringBase<char>& name);

// Steps of the mapping, public for their tests.
bool DecodeMsiName(const CStringBase<wchar_t>& name, CStringBase<char>& output);
bool EncodeMsiName(const CStringBase<char>& name, CStringBase<wchar_t>& output);
CStringBase<char> EscapeNameBytes(const CStringBase<char>& text, bool escapeWildcards);
CStringBase<char> UnescapeNameBytes(const CStringBase<char>& text);
bool NeedsEscape(unsigned char byte, bool escapeWildcards);
bool ParseBracketNumber(const CStringBase<char>& digits, unsigned& value);
int MsiCharIndex(unsigned char byte);
