#pragma once

#include <cstdint>
#include <string>

#include "platform/com/unknown.h"

struct IAsyncReader;

// Random access to the bytes of a media file, as the demuxer reads them. Read may be called
// from any thread; implementations keep no read position of their own.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `length` bytes at `position`: S_OK when all were read, S_FALSE when the data ended
    // first (`*read` says how many), a failure on an I/O error.
    virtual HRESULT Read(int64_t position, int32_t length, uint8_t* buffer, int32_t* read) = 0;
    // Total length in bytes, or -1 when unknown.
    virtual int64_t Size() = 0;
};

// Which file, in which state: equal for two openings of the same, unchanged file.
struct FileIdentity {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modified = 0, changed = 0; // modification and status change times, ns
    bool operator==(const FileIdentity&) const = default;
};

// A file opened for reading; reads are pread, so concurrent readers do not disturb each other.
class FileByteSource final : public ByteSource {
public:
    FileByteSource() = default;
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    // The file's errno as an HRESULT (HResultFromErrno) when it cannot be opened; a folder or
    // device gives E_ACCESSDENIED.
    HRESULT Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // The open file's, as it was when opened.
    const FileIdentity& Identity() const { return identity_; }

    HRESULT Read(int64_t position, int32_t length, uint8_t* buffer, int32_t* read) override;
    int64_t Size() override { return size_; }

private:
    int fd_ = -1;
    int64_t size_ = 0;
    FileIdentity identity_;
};

// Reads through an upstream pin's IAsyncReader. Holds a reference to it.
class AsyncReaderByteSource final : public ByteSource {
public:
    explicit AsyncReaderByteSource(IAsyncReader* reader);
    ~AsyncReaderByteSource() override;
    AsyncReaderByteSource(const AsyncReaderByteSource&) = delete;
    AsyncReaderByteSource& operator=(const AsyncReaderByteSource&) = delete;

    HRESULT Read(int64_t position, int32_t length, uint8_t* buffer, int32_t* read) override;
    int64_t Size() override;

private:
    IAsyncReader* reader_;
};
