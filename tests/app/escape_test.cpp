// What the command line writes where a terminal reads it: names and messages
// with every control character (bidirectional ones too) and every byte that
// is not UTF-8 escaped.
#include <gtest/gtest.h>

#include "output.h"

using dircomp::escape_text;
using dircomp::terminal_safe;

// Each row feeds one input to both functions, whose results may differ only in how a backslash
// comes out. Escapes are written byte by byte even for a valid character: U+009B, stored as c2 9b,
// becomes \xc2\x9b, while its two-byte neighbour in kind, U+00A0, passes unchanged.
TEST(TerminalText, ControlsAndBytesThatAreNotUtf8AreEscaped) {
    struct Case {
        const char* name;
        // An input holding a NUL needs its explicit length, here 9, or the string would end before
        // it. Literals are split after a hex escape when a hex digit follows, since the escape
        // would otherwise swallow that digit.
        std::string in, name_text, message;
    } cases[] = {
        {"plain UTF-8 and a backslash", "caf\xc3\xa9 a\\b", "caf\xc3\xa9 a\\\\b",
         "caf\xc3\xa9 a\\b"},
        {"C0 controls", std::string("a\x1b[2Jb\x07\0c", 9), "a\\x1b[2Jb\\x07\\x00c",
         "a\\x1b[2Jb\\x07\\x00c"},
        {"line breaks and DEL", "a\nb\tc\rd\x7f", "a\\nb\\tc\\rd\\x7f", "a\\nb\\tc\\rd\\x7f"},
        {"C1 controls (CSI, NEL)",
         "a\xc2\x9b"
         "31mb\xc2\x85",
         "a\\xc2\\x9b31mb\\xc2\\x85", "a\\xc2\\x9b31mb\\xc2\\x85"},
        {"a lone byte",
         "a\xff"
         "b\x9b",
         "a\\xffb\\x9b", "a\\xffb\\x9b"},
        {"an overlong form", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf",
         "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
        {"a cut sequence", "\xe2\x82", "\\xe2\\x82", "\\xe2\\x82"},
        {"U+00A0 and U+10FFFF stay", "\xc2\xa0\xf4\x8f\xbf\xbf", "\xc2\xa0\xf4\x8f\xbf\xbf",
         "\xc2\xa0\xf4\x8f\xbf\xbf"},
        {"a right-to-left override (U+202E)", "photo\xe2\x80\xaegpj.exe",
         "photo\\xe2\\x80\\xaegpj.exe", "photo\\xe2\\x80\\xaegpj.exe"},
        {"the other bidirectional controls (U+061C, 200E, 200F, 202A, 2066, 2069)",
         "\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
         "\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9",
         "\\xd8\\x9c\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9"},
        {"their neighbours and right-to-left letters stay (U+200D, 202F, 2065, 05D0, 0627)",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xd7\x90\xd8\xa7",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xd7\x90\xd8\xa7",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xd7\x90\xd8\xa7"},
    };
    for (const auto& c : cases) {
        // The backslash is doubled here, so a name spelling out \x1b shows as \\x1b and stays
        // distinct from a real ESC byte.
        EXPECT_EQ(escape_text(c.in), c.name_text) << c.name;
        // A backslash stays single here, so a\b comes back unchanged.
        EXPECT_EQ(terminal_safe(c.in), c.message) << c.name;
    }
}
