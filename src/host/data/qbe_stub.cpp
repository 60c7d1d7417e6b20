// Placeholder until the query engine lands: every query fails cleanly.
#include "qbe.h"

#include <fstream>

namespace host {

// Both execute functions run nothing: they record an error in env.errors and return false. Only
// writeqbe does real work, storing the text unparsed.
bool executeqbestring(Env& env, std::string_view) {
    env.errors.set(Error{"Cannot execute the query", "the query engine is not built yet"});
    return false;
}

bool executeqbefile(Env& env, std::string_view name) {
    env.errors.set(Error{"Cannot execute the query file " + std::string(name),
                         "the query engine is not built yet"});
    return false;
}

bool writeqbe(Env& env, std::string_view text, std::string_view name) {
    // Empty when the name uses an unmapped drive letter; directories are accepted here.
    auto p = env.paths.resolve(name);
    if (!p) return false;
    // Binary mode keeps line endings byte for byte.
    std::ofstream out(*p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

}  // namespace host
