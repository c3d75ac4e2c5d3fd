#pragma once

#include <sys/types.h>

#include <string>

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
