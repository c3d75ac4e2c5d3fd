#include "app/terminal_text.h"

#include <locale.h>
#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>

namespace {

// The UTF-8 character classification, made once; null where the system has no UTF-8 locale.
locale_t Utf8Locale() {
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0)))
                return l;
        }
        return static_cast<locale_t>(0);
    }();
    return locale;
}

// Makes the UTF-8 locale the calling thread's for its life.
class InUtf8 {
public:
    InUtf8() : before_(Utf8Locale() ? uselocale(Utf8Locale()) : static_cast<locale_t>(0)) {}
    ~InUtf8() {
        if (before_)
            uselocale(before_);
    }
    InUtf8(const InUtf8&) = delete;
    InUtf8& operator=(const InUtf8&) = delete;

private:
    locale_t before_;
};

// One character of `text` at `i`: its bytes and code point; `valid` false for a byte that starts
// no UTF-8 character (taken alone). Under InUtf8.
struct Character {
    size_t bytes = 1;
    wchar_t code = 0;
    bool valid = false;
};

Character NextCharacter(std::string_view text, size_t i) {
    Character c;
    mbstate_t state{};
    wchar_t wide = 0;
    const size_t n = mbrtowc(&wide, text.data() + i, text.size() - i, &state);
    if (n == 0) { // a NUL byte
        c.valid = true;
        return c;
    }
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2))
        return c;
    c.bytes = n;
    c.code = wide;
    c.valid = true;
    return c;
}

bool Printable(const Character& c) {
    if (!c.valid)
        return false;
    if (Utf8Locale())
        return iswprint(static_cast<wint_t>(c.code)) != 0;
    return c.code >= 0x20 && c.code != 0x7F && !(c.code >= 0x80 && c.code < 0xA0);
}

// Columns as libc counts them in the UTF-8 locale: two for East Asian wide and full-width
// characters, none for a combining mark; a byte that is not UTF-8, or a character that does not
// print, one. Under InUtf8.
size_t Columns(const Character& c) {
    if (!c.valid)
        return 1;
    const int width = wcwidth(c.code);
    return width < 0 ? 1 : static_cast<size_t>(width);
}

// The $'...' form of one byte, as ls writes it.
void AppendEscaped(std::string& out, unsigned char byte) {
    switch (byte) {
    case '\a':
        out += "\\a";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\v':
        out += "\\v";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\r':
        out += "\\r";
        return;
    default:
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        out += octal;
    }
}

} // namespace

std::string ShownName(std::string_view name) {
    const InUtf8 utf8;
    bool plain = true;
    for (size_t i = 0; i < name.size() && plain;) {
        const Character c = NextCharacter(name, i);
        plain = Printable(c);
        i += c.bytes;
    }
    if (plain)
        return std::string(name);
    // Printable runs in '...', each run of the others in one $'...'.
    std::string out = "'";
    bool escaping = false;
    for (size_t i = 0; i < name.size();) {
        const Character c = NextCharacter(name, i);
        if (Printable(c)) {
            if (escaping) {
                out += "''";
                escaping = false;
            }
            for (size_t b = 0; b < c.bytes; ++b)
                out += name[i + b] == '\'' ? std::string("'\\''") : std::string(1, name[i + b]);
        } else {
            if (!escaping)
                out += "'$'";
            escaping = true;
            for (size_t b = 0; b < c.bytes; ++b)
                AppendEscaped(out, static_cast<unsigned char>(name[i + b]));
        }
        i += c.bytes;
    }
    out += "'";
    return out;
}

size_t DisplayWidth(std::string_view text) {
    const InUtf8 utf8;
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const Character c = NextCharacter(text, i);
        width += Columns(c);
        i += c.bytes;
    }
    return width;
}

std::string FitTo(std::string_view text, size_t columns) {
    const InUtf8 utf8;
    size_t width = 0, i = 0;
    while (i < text.size()) {
        const Character c = NextCharacter(text, i);
        if (width + Columns(c) > columns)
            break;
        width += Columns(c);
        i += c.bytes;
    }
    return std::string(text.substr(0, i));
}

std::string ShowNamesIn(std::string_view text, std::vector<std::string> names) {
    // The longest first, so a path goes whole before the file name inside it. A quoted form
    // holds no control character, so no name is found again inside one.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::string out(text);
    for (const std::string& name : names) {
        const std::string shown = ShownName(name);
        if (name.empty() || shown == name)
            continue;
        for (size_t at = out.find(name); at != std::string::npos;
             at = out.find(name, at + shown.size()))
            out.replace(at, name.size(), shown);
    }
    return out;
}
