#pragma once

// The handle table behind files and threads.

#include <memory>

#include "platform/win/win_types.h"

struct KernelObject {
    virtual ~KernelObject() = default;
};

HANDLE AddKernelObject(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindKernelObject(HANDLE handle);
// Removes the handle; the object goes when its last user lets go.
bool RemoveKernelObject(HANDLE handle);
