#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Replaces the file at `path` with `contents` so that a reader sees either the old file or the
// new one, never a part of either, and the new one survives a crash once this returns: a
// temporary file in the same folder is written, synced, given `mode`, renamed over the old file,
// and the folder is synced so that the rename itself is on disk.
//
// Answers 0, or the errno of the step that failed; then the old file is as it was and the
// temporary file is gone. Any thread may call it; callers that race on one path serialise
// themselves (the last rename wins).
int ReplaceFileContents(const std::string& path, std::string_view contents, mode_t mode);
