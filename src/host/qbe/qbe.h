// The host's query operations: QBE texts executed from a string or a stored
// query file, and query files written. Each returns true only when the query
// has been carried out completely; on false the host's error state (env.errors)
// holds what failed, where in the text and why, and no table has changed.
#pragma once

#include <string_view>

#include "host/listing/env.h"

namespace host {

bool executeqbestring(Env& env, std::string_view text);
// `name` is a query file name without directory, looked for in the working
// directory whatever its letter case.
bool executeqbefile(Env& env, std::string_view name);
// Stores the text byte for byte as the query file `name` in the working directory.
bool writeqbe(Env& env, std::string_view text, std::string_view name);

}  // namespace host
