// The two-way mapping between UTF-16 element names and 8-bit panel and disk names.
// Packed installer-database names show unpacked behind "{MSI}"; bytes that cannot stand in a
// name are written as a decimal number in square brackets.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "common/strings.h"

CStringBase<char> ElementNameToPanelName(const wchar_t* name);
CStringBase<char> ElementNameToDiskName(const wchar_t* name);
// The disk name of the element that a panel name stands for, as ElementNameToDiskName gives it:
// the disk form only escapes more bytes, and a panel name that several elements share (a control
// byte and its bracket form) gives the one disk name they share.
CStringBase<char> PanelNameToDiskName(const CStringBase<char>& panelName);
// A new BSTR; the caller frees it with SysFreeString.
BSTR PanelNameToElementName(const CStringBase<char>& name);

