// The numbers the module throws (shown as "EntryPoint #N" in the error box) or returns to the
// host. The values are kept as they always were: users and their scripts have seen them.
#pragma once

// A text was told a length outside its buffer after being written directly.
const int kTextLengthOutsideBuffer = 282217;
// The Windows layer could not convert a text to UTF-16 in the given code page.
const int kMultiByteToWideFailed = 282228;
// The Windows layer could not convert a UTF-16 text to the given code page.
const int kWideToMultiByteFailed = 282229;

// A stream was opened or created while no storage was open.
const int kStreamOnEmptyStack = 41613;
// A storage was closed while none was open.
const int kPopOnEmptyStack = 42348;
// A storage was used, opened below or changed while none was open.
const int kStorageOnEmptyStack = 42349;
// A second compound file was given to a storage stack that already holds one.
const int kSecondRoot = 42350;

// ".." was asked for at the root of the compound file.
const int kAboveTheRoot = 40312;
// A part of a path named no storage of the current storage.
const int kNoSuchStorage = 40325;
// The plugins menu was used, but the host did not describe its active panel.
const int kNoCurrentItem = 142134;
// A stream of 4 GiB or more was to be copied out.
const int kStreamTooLarge = 51635;
// F7 made the new storage, but the host did not describe its panel to put the cursor on it:
// returned to the host as "key handled".
const int kNewStorageWithoutCursor = 242307;
