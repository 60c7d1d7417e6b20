// Rendering of errors for the user.
#include "result.h"

namespace host {

std::string Error::text() const {
    std::string s = what;
    if (!why.empty()) s += (s.empty() ? "" : ": ") + why;
    if (line > 0) {
        s += " (line " + std::to_string(line);
        if (column > 0) s += ", column " + std::to_string(column);
        s += ")";
    }
    return s;
}

}  // namespace host
