#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/debug_log.h"
#include "platform/com/hresult.h"
#include "platform/filters/common/background_job.h"
#include "platform/filters/common/file_at.h"

// Opening a writer's output file without ever destroying a file the process did not make.
//
// The program claims an output name by creating the file empty (create-new) when it chooses the
// name; the writer then takes that file. So a writer opens, in this order:
//   - a new file, when nothing is under the name (create-new, so a racing creator loses);
//   - an existing empty regular file: the claimed one (emptying it would lose nothing);
//   - the file this writer itself wrote in an earlier run (`own`), which is emptied.
// Anything else under the name is refused with EEXIST and left as it is; what is not a regular
// file (a FIFO, a device, a folder, a symbolic link) is refused without being waited on.

struct OutputFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

// A read-write, close-on-exec descriptor at offset 0 of an empty file, or -1 with errno set.
// On success `own` names the opened file for the next run of the same writer.
int OpenOutputFile(const std::string& path, OutputFileIdentity* own);

// OpenOutputFile for a writer: the descriptor in `*fd`, or the failure with its reason
// ("create PATH: the system's words") recorded and logged under `log`.
HRESULT CreateOutputFile(const DebugCategory& log, const std::string& path, OutputFileIdentity* own,
                         int* fd);

// A writer's failed write of `path`: the calling thread's reason (WriteAllAt's) with the file in
// front, recorded and logged under `log`. Returns `hr`.
HRESULT WriteFailure(const DebugCategory& log, const std::string& path, HRESULT hr);

// A writer's gathered bytes go to the file on a thread of their own, so that writing them (the
// kernel's copy into the page cache, a large part of a stream copy's time) overlaps the work
// upstream on what comes next. One write is in flight at a time, and the next goes out only once
// it is on the file, so after a failed write nothing more is written. Every few megabytes what is
// written is made durable on a third thread, beside the writes, so that the writer's commit at
// the end only waits for the last few: a disk's cache flush takes as long as the bytes it holds,
// about 50 ms for a 50 MB file here, all of it at the end otherwise. Used by one thread (the
// writer's, under its own lock) besides its own.
class WriteBehind {
public:
    // Makes what was written to a descriptor durable: 0, or -1 with errno set (as fdatasync).
    using Flush = int (*)(int fd);
    // Tests give a flush that fails, and a thread start that refuses (the writes and flushes then
    // run on the calling thread).
    explicit WriteBehind(Flush flush = ::fdatasync, const BackgroundJob::ThreadStart& start = {})
        : flushFile_(flush), flush_(start), job_(start) {}

    // Waits for the write in flight; when it succeeded, takes `*bytes` to write at `offset` and
    // leaves an empty buffer (with its capacity) in its place. The earlier write's result.
    HRESULT Submit(int fd, std::vector<uint8_t>* bytes, int64_t offset);
    // Waits for the write and the flush in flight; the first failure since the last Stop (a
    // flush's among them: the disk lost what was written), with its reason for the calling
    // thread, else S_OK.
    HRESULT Wait();
    // Waits for the write in flight and ends the thread; the next Submit starts afresh.
    void Stop();

private:
    // Once the flush is done: its failure becomes the writer's, unless one came first.
    void TakeFlushFailure();

    static constexpr size_t kFlushBytes = 4 << 20;

    const Flush flushFile_;
    std::vector<uint8_t> bytes_;        // in flight, then the spare buffer
    size_t unflushed_ = 0;              // bytes written since the last flush started (the job's)
    std::atomic<bool> flushing_{false}; // a flush is in flight
    HRESULT result_ = S_OK;             // written by the job, read once it is done
    std::string reason_;                // the failed write's reason, likewise
    HRESULT flushFailure_ = S_OK;       // written by the flush, read once it is done
    std::string flushReason_;
    // Last, so they go first: the flush, started by the write job alone, then the write job.
    BackgroundJob flush_;
    BackgroundJob job_;
};
