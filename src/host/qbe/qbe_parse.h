// The QBE parser: text in, syntax tree out. It knows only the text; tables and
// fields are resolved later by the binder.
#pragma once

#include <string_view>

#include "host/os/result.h"
#include "qbe_ast.h"

namespace host::qbe {

// Parses a whole query text. On failure the Error names what could not be read,
// why, and its line and column.
Result<Query> parse(std::string_view text);

}  // namespace host::qbe
