/*
 * Reads a file in blocks, checking its kind on the open descriptor so that the path cannot change
 * in between.
 */
#include "platform/com/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

bool ReadRegularFile(const std::string& path, std::string* text, size_t limit) {
    text->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok && text->size() < limit) {
        // With a limit of 70000, the first read asks for 65536 bytes and, after a full one, the
        // next for 4464.
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text->size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        text->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}
