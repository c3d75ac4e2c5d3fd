#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How a text shows on a terminal or in a log, whatever the program's own locale: UTF-8 read
// through libc in a UTF-8 locale of its own, so a name's characters are judged the same way
// everywhere.

// A name as it may go into a line of the terminal or a log. A name of printable characters
// stays as it is; one that holds a control character, a character that does not print, or a
// byte that is not UTF-8 is quoted as `ls --quoting-style=shell-escape` quotes it: in single
// quotes, with those characters as $'\n', $'\t' or $'\ooo', so one name is always one line and
// no name can move the cursor.
std::string ShownName(std::string_view name);

// Columns a UTF-8 text takes on a terminal, as libc's wcwidth counts them: East Asian wide and
// full-width characters take two, a combining mark none.
size_t DisplayWidth(std::string_view text);

// The longest start of `text` that fits `columns`, whole characters only: a combining mark stays
// with the character it marks.
std::string FitTo(std::string_view text, size_t columns);

// `text` with every occurrence of each of `names` that ShownName quotes put in its quoted form:
// the names a message quotes, shown as the lines around it show them.
std::string ShowNamesIn(std::string_view text, std::vector<std::string> names);
