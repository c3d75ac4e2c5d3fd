#include "platform/win/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win/kernel_objects.h"

namespace {

std::mutex handleLock;
std::map<HANDLE, std::shared_ptr<KernelObject>> handles;
HANDLE nextHandle = 0x100;

struct ThreadObject : KernelObject {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    DWORD exitCode = 0;
    std::thread thread;
    ~ThreadObject() override {
        // The last user lets go: the thread has ended (it holds a reference while it runs),
        // unless this is that thread itself.
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }
};

std::atomic<DWORD> nextThreadId{1000};

} // namespace

HANDLE AddKernelObject(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(handleLock);
    HANDLE handle = nextHandle;
    nextHandle += 4;
    handles.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<KernelObject> FindKernelObject(HANDLE handle) {
    std::lock_guard lock(handleLock);
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : it->second;
}

bool RemoveKernelObject(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        std::lock_guard lock(handleLock);
        auto it = handles.find(handle);
        if (it == handles.end())
            return false;
        object = std::move(it->second);
        handles.erase(it);
    }
    return true; // `object` lets go here, outside the lock
}

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD,
                    DWORD* threadId) {
    if (!start)
        return 0;
    auto object = std::make_shared<ThreadObject>();
    HANDLE handle = AddKernelObject(object);
    {
        std::lock_guard lock(object->lock);
        object->thread = std::thread([start, parameter, self = object]() mutable {
            DWORD code = start(parameter);
            {
                std::lock_guard lock(self->lock);
                self->done = true;
                self->exitCode = code;
            }
            self->ended.notify_all();
            self.reset();
        });
    }
    if (threadId)
        *threadId = nextThreadId++;
    return handle;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto thread = std::dynamic_pointer_cast<ThreadObject>(FindKernelObject(handle));
    if (!thread)
        return WAIT_FAILED;
    std::unique_lock lock(thread->lock);
    auto isDone = [&] { return thread->done; };
    if (milliseconds == INFINITE) {
        thread->ended.wait(lock, isDone);
        return WAIT_OBJECT_0;
    }
    return thread->ended.wait_for(lock, std::chrono::milliseconds(milliseconds), isDone)
               ? WAIT_OBJECT_0
               : WAIT_TIMEOUT;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    auto thread = std::dynamic_pointer_cast<ThreadObject>(FindKernelObject(handle));
    if (!thread || !exitCode)
        return FALSE;
    std::lock_guard lock(thread->lock);
    *exitCode = thread->done ? thread->exitCode : 259; // STILL_ACTIVE
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    if (!RemoveKernelObject(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
