// Opening a document as the host's command-line prefix does, and entering a storage in it, with
// a plain message for every way it can fail.
#pragma once

#include <optional>
#include <string>

#include "plugin_panel.h"

class StandInHost;
struct Arguments;

// Why the file cannot be opened as a compound file, found on the disk before the module tries:
// the module's own word for all of these is only that it did not open the file.
std::optional<std::string> WhyNotACompoundFile(const std::string& file, bool writes);

// Opens FILE as the command-line prefix does and enters PATH; throws Failure with a plain
// message when it cannot.
PluginPanel& OpenAt(StandInHost& host, const Arguments& arguments, const std::string& path, bool writes);
