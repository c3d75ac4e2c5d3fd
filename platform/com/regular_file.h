#pragma once

#include <cstddef>
#include <string>

// Reads up to `limit` bytes of `path` when it names a regular file. The file is opened without
// blocking and refused unless it is regular, so a FIFO or a device under a name that should hold
// a small file (a settings file, a CD track file) is never waited on. False when the file is
// missing, not a regular file or cannot be read.
bool ReadRegularFile(const std::string& path, std::string* text, size_t limit = SIZE_MAX);
