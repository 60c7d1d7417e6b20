// The fixed-path comparison script: lists two fixed directories into tables on
// drive c:, keys them, shows them, and runs three stored query files.
#pragma once

#include "host/data/env.h"
#include "host/data/screen.h"

#include <string>
#include <utility>
#include <vector>

namespace dircomp {

// The script's one method. Returns false when a stored query failed (after the
// beep and the error report); the host ignores the result.
bool cmpfixed_run(host::Env& env, host::Screen& screen);

// The stored query files the script executes, name and text, which the host's
// set-up puts into the working directory when they are absent.
const std::vector<std::pair<std::string, std::string>>& cmpfixed_stored_queries();

}  // namespace dircomp
