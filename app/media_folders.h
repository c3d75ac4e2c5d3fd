#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the FILE arguments of a command line stand for: a file as it is given; a folder (or a
// symbolic link to one) for the media files under it, its subfolders included, each folder's
// entries in name order (bytes compared) with subfolders in their place among the files. Names
// that start with '.' (hidden files and folders) are left out, and so is a folder reached a
// second time (through a link to a folder already walked, or to one above it).
struct FolderExpansion {
    std::vector<std::string> files;
    // Folders that could not be read, each with the reason ("PATH: Permission denied").
    std::vector<std::string> unreadable;
};
FolderExpansion ExpandFolderArguments(const std::vector<std::string>& arguments);

// Whether a file name has the extension of an input the program converts (the open dialog's
// first filter), compared without regard to case.
bool IsMediaFileName(std::string_view name);
