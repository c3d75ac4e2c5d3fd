#include "platform/win/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win/kernel_objects.h"

namespace {

std::mutex handleLock;
std::map<HANDLE, std::shared_ptr<KernelObject>> handles;
HANDLE nextHandle = 0x100;

// What a thread and its handle share; the thread holds only this, never its handle's object,
// so the object always goes on a thread other than its own.
struct ThreadState {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    DWORD exitCode = 0;
};

// Threads whose handles were closed while they ran; WaitForThreadsLeftRunning joins them. One
// still here when the process ends without that wait is let go, as it always was.
struct LeftRunning {
    std::vector<std::thread> threads;
    ~LeftRunning() {
        for (std::thread& t : threads)
            t.detach();
    }
};
std::mutex leftLock;
LeftRunning leftRunning;

struct ThreadObject : KernelObject {
    std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
    // Guards `thread`: two waiters may reach Join together, and only the first may join.
    std::mutex joinLock;
    std::thread thread;

    // Waits until the thread has wholly ended, its thread-local clean-up included: after that
    // nothing of it can run into the process's exit.
    void Join() {
        std::lock_guard hold(joinLock);
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
    }
    ~ThreadObject() override {
        bool done = false;
        {
            std::lock_guard hold(state->lock);
            done = state->done;
        }
        // Once done is set only the thread's last clean-up remains, so this join is short. A
        // thread still running is handed on below, because destroying a joinable std::thread ends
        // the program.
        if (done)
            Join();
        if (thread.joinable()) {
            std::lock_guard hold(leftLock);
            leftRunning.threads.push_back(std::move(thread));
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
    // Declared outside the locked block because the last reference may run ~ThreadObject, which
    // can join a thread; that thread may itself need handleLock to finish.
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
    try {
        std::lock_guard lock(object->joinLock);
        object->thread = std::thread([start, parameter, state = object->state] {
            DWORD code = start(parameter);
            {
                std::lock_guard lock(state->lock);
                state->done = true;
                state->exitCode = code;
            }
            state->ended.notify_all();
        });
    } catch (const std::system_error&) {
        // The system refused the thread (a process limit): no handle, as CreateThread answers.
        RemoveKernelObject(handle);
        return 0;
    }
    if (threadId)
        *threadId = nextThreadId++;
    return handle;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // The shared pointer keeps the object alive through the wait, even if another thread closes
    // the handle meanwhile. A handle of another kind fails the cast and answers WAIT_FAILED.
    auto thread = std::dynamic_pointer_cast<ThreadObject>(FindKernelObject(handle));
    if (!thread)
        return WAIT_FAILED;
    ThreadState& state = *thread->state;
    {
        std::unique_lock lock(state.lock);
        auto isDone = [&] { return state.done; };
        if (milliseconds == INFINITE)
            state.ended.wait(lock, isDone);
        else if (!state.ended.wait_for(lock, std::chrono::milliseconds(milliseconds), isDone))
            return WAIT_TIMEOUT;
    }
    // The state is done before the thread's thread-local clean-up has run, so the join covers the
    // rest. The time limit does not apply to it.
    thread->Join();
    return WAIT_OBJECT_0;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    auto thread = std::dynamic_pointer_cast<ThreadObject>(FindKernelObject(handle));
    if (!thread || !exitCode)
        return FALSE;
    std::lock_guard lock(thread->state->lock);
    *exitCode = thread->state->done ? thread->state->exitCode : 259; // STILL_ACTIVE
    return TRUE;
}

void WaitForThreadsLeftRunning() {
    // Takes the list in batches and joins without leftLock, since a thread being joined may close
    // handles and so add to the list. It ends when a look finds the list empty.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard hold(leftLock);
            threads.swap(leftRunning.threads);
        }
        if (threads.empty())
            return;
        // A thread cannot join itself, so if the caller is in the list it is let go instead.
        for (std::thread& t : threads)
            if (t.get_id() != std::this_thread::get_id())
                t.join();
            else
                t.detach();
    }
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
