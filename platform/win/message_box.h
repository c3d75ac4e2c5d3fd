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
// "caption: text" to stderr and answers at once. On the screen a box stays above every window
// of the program and lies wholly on the screen.
int MessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type);

// The file the program's boxes are about from now on (its name, as the user knows it; empty
// for none). A box that is shown (or written without a display) names it on a line of its own
// under the text, unless the text names it already; the handler below gets the text
// as given, since whoever takes the boxes there knows the file. Any thread.
void SetMessageBoxSubject(std::string_view file);

// The seam tests and the command line use: while a handler is set, every message box goes to it
// instead (on the calling thread) and its answer is returned. An empty function restores the
// default.
using MessageBoxHandler =
    std::function<int(HWND owner, std::string_view text, std::string_view caption, UINT type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);
