// A field value as text: the one rule by which forms, table views, reports and
// the command line show what a table holds. Qt-free; the screen side wraps it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "table.h"

namespace host {

struct FieldTextOptions {
    // The "Integer" format: a number rounded to a whole number (1536.6 -> 1537).
    bool whole_number = false;
    // Significant digits of a number that is not whole. 15 reads well on a
    // screen; 17 gives back the very same number, for lists a program reads.
    int digits = 15;
    // Backslashes and control characters written as escapes (\\, \n, \t, \r,
    // \x01), so that a name shown on a terminal cannot move its cursor. Widgets
    // show the text as it is.
    bool escape_controls = false;
};

// Blank is "", text is as stored, a whole number has no decimals and no
// thousands separators (up to 1e18; beyond, and for fractions, the number
// takes `digits` significant digits in the shortest of plain or exponent form).
std::string field_text(const Value& v, const FieldTextOptions& options = {});

// A number as field_text writes it, into `buf`; the view is valid as long as
// `buf` is. For callers that write millions of values.
std::string_view number_text(double d, char (&buf)[32], const FieldTextOptions& options = {});
// A whole number stored as an integer, every digit of it.
std::string_view number_text(std::int64_t i, char (&buf)[32]);

// The text with backslashes doubled and every control character (C0, DEL,
// C1, and the bidirectional controls such as U+202E) and every byte that is
// not well-formed UTF-8 written as \n, \t, \r or \xNN (a character of
// several bytes as each of its bytes), so that a name stays on its line,
// reads back, cannot command a terminal and cannot reorder what it is shown
// beside.
std::string escape_controls(std::string_view s);
// The same, appended to `o`.
void append_escaped_controls(std::string& o, std::string_view s);
// The same for a message: backslashes are left as they are.
std::string terminal_safe(std::string_view s);

// A JSON string, quotes included; bytes that are not UTF-8 become \udcXX (the
// byte XX), so that the text can be recovered exactly.
std::string json_string(std::string_view s);

}  // namespace host
