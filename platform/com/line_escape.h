#pragma once

#include <string>
#include <string_view>

// A text as one field of a line of tab-separated records (the registry file, a worker's reports
// and options): '\\', '\t', '\n' and '\r' are written as \\, \t, \n and \r, so a field holds no
// tab and no line break, whatever the text.

std::string EscapeField(std::string_view text);

// The text of an escaped field; false for a backslash before any other character or at the end.
bool UnescapeField(std::string_view field, std::string* text);
