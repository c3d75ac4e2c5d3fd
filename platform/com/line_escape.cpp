/*
 * Escapes text into a field free of tabs and line breaks, and turns such a field back into the
 * text. The backslash is escaped too, which makes the two exact inverses.
 */
#include "platform/com/line_escape.h"

std::string EscapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool UnescapeField(std::string_view field, std::string* text) {
    text->clear();
    for (size_t i = 0;;) {
        const size_t escape = field.find('\\', i);
        // With no backslash left, escape is npos and the count is clamped to the rest of the
        // field.
        text->append(field.substr(i, escape - i)); // a run without escapes, copied at once
        if (escape == std::string_view::npos)
            return true;
        if (escape + 1 == field.size())
            return false;
        switch (field[escape + 1]) {
        case '\\':
            *text += '\\';
            break;
        case 't':
            *text += '\t';
            break;
        case 'n':
            *text += '\n';
            break;
        case 'r':
            *text += '\r';
            break;
        default:
            // On failure the text holds what was decoded up to the bad escape.
            return false;
        }
        // Steps over the backslash and its letter.
        i = escape + 2;
    }
}
