// What became of a plan that may decline its work: the merge plan and the
// rebuilding delete both answer with it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "host/os/result.h"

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

// 100000000 as "100,000,000".
inline std::string with_thousands(std::int64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The reason a query stops whose answer would hold more than `limit` records.
inline Error answer_too_large(std::int64_t limit) {
    return Error{"", "the answer would pass " + with_thousands(limit) + " records"};
}

}  // namespace host::qbe
