#pragma once

// Why a failure happened, carried from where it is found to where it is told.
//
// An HRESULT says that something failed, not why. Where a failure is found, the code that finds
// it records the reason for its thread, as COM's SetErrorInfo does: what failed, on which file or
// stream, in the library's own words:
//   return FailWith(kLog, hr, "write %s: %s", path.c_str(), ErrnoText(errno).c_str());
// The same call writes the reason to the debug log (debug_log.h) under the component's category
// at error level. Whoever tells the failure (a message box, the terminal) adds the reason after
// its own text (WithErrorReason); the texts and numbers of the messages stay as they are.
//
// The contract:
// - A reason belongs to the thread that recorded it. A failure on a streaming thread travels
//   with the graph's EC_ERRORABORT event: the graph takes the notifying thread's reason with the
//   event, and GetEvent hands it to the thread that takes the event off the queue. Code that moves
//   a result between threads itself (a worker pool, a write-behind thread) moves the reason with
//   it (TakeErrorReason there, SetErrorReason here).
// - The latest failure stands. A layer that knows more (the file, the stream) puts its context in
//   front: SetErrorReason("open " + path + ": " + TakeErrorReason()).
// - A reason explains the failure that was last returned, and is told once: telling takes it.
//   A step that recovers from a failure (intelligent connection trying the next filter) clears
//   what it no longer stands for. A failure told without a reason shows its message as it stood.
// - English, one line, technical: it is for a bug report, after the message in the user's words.

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/debug_log.h"
#include "platform/com/hresult.h"

// Records the reason for the calling thread, replacing any earlier one, and logs it under
// `category` at error level with the result. Returns `hr`.
__attribute__((format(printf, 3, 4))) HRESULT FailWith(const DebugCategory& category, HRESULT hr,
                                                       const char* format, ...);

// The calling thread's reason: replaced, read, taken (read and cleared), cleared.
void SetErrorReason(std::string reason);
const std::string& ErrorReason();
std::string TakeErrorReason();
void ClearErrorReason();

// The calling thread's reason, taken; when there is none, the result's number
// ("result 0x80004005"), so that a context put in front still says something.
std::string TakeErrorReasonOr(HRESULT hr);

// Keeps the calling thread's reason across cleanup after a failure (stopping, closing a file),
// whose own failures would otherwise take its place:
//   { KeepErrorReason keep; file.Close(); }
class KeepErrorReason {
public:
    KeepErrorReason() : kept_(TakeErrorReason()) {}
    ~KeepErrorReason() { SetErrorReason(std::move(kept_)); }
    KeepErrorReason(const KeepErrorReason&) = delete;
    KeepErrorReason& operator=(const KeepErrorReason&) = delete;

private:
    std::string kept_;
};

// `text` with the calling thread's reason, taken, on a line of its own after it; `text` alone
// when there is none.
std::string WithErrorReason(std::string_view text);

// The system's words for an errno value ("No space left on device").
std::string ErrnoText(int error);
