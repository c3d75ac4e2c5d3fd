#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/hresult.h"

// Whole transfers at a file offset (pread / pwrite), resuming after short transfers and
// interrupts. A failure's reason (error_reason.h) is the system's words for it.

// Writes all of `bytes` at `offset`. A write that makes no progress counts as a full disk.
HRESULT WriteAllAt(int fd, const uint8_t* data, size_t bytes, int64_t offset);

// Reads all of `bytes` at `offset`; the file ending first is ERROR_HANDLE_EOF.
HRESULT ReadAllAt(int fd, uint8_t* data, size_t bytes, int64_t offset);
