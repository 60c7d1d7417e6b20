// What became of a plan that may decline its work: the merge plan and the
// rebuilding delete both answer with it.
#pragma once

#include <string>
#include <variant>

#include "host/data/result.h"

namespace host::qbe {

// Declined before anything was written, and why; the caller then takes the
// plain way (the SQL plan, or a delete in place).
struct GaveUp {
    std::string why;
};

// Carried out (monostate), given up with nothing written (GaveUp), or failed
// with nothing changed (Error).
using Outcome = std::variant<std::monostate, GaveUp, Error>;

inline bool carried_out(const Outcome& o) { return std::holds_alternative<std::monostate>(o); }

}  // namespace host::qbe
