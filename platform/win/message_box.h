#pragma once

#include <functional>
#include <string_view>

#include "platform/win/win_types.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;

// A modal message box with an OK button: `text` as the message, `caption` as the title. Blocks
// the calling thread until it is closed and answers IDOK. Without a display it writes
// "caption: text" to stderr and answers at once.
int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type);

// The seam tests and the command line use: while a handler is set, every message box goes to it
// instead (on the calling thread) and its answer is returned. An empty function restores the
// default.
using MessageBoxHandler =
    std::function<int(HWND owner, std::string_view text, std::string_view caption, UINT type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
