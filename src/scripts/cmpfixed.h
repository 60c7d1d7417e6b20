// The fixed-path comparison script: lists two fixed directories into tables on
// drive c:, keys them, shows them, and runs three stored query files.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/listing/env.h"
#include "host/tables/screen.h"

namespace dircomp {

// The script's one method. Returns false when a stored query failed (after the
// beep and the error report); the host ignores the result.
bool cmpfixed_run(host::Env& env, host::Screen& screen);

// The stored query files the script executes, name and text, which the host's
// set-up puts into the working directory when they are absent.
const std::vector<std::pair<std::string, std::string>>& cmpfixed_stored_queries();

// The same files as an installation ships them: each one's text is read from
// `shipped_dir` where a readable file of that name is there, else it is the
// built-in text above. (An edited copy in the shipped directory is what new
// working directories get.)
std::vector<std::pair<std::string, std::string>> cmpfixed_stored_queries(
    const std::filesystem::path& shipped_dir);

}  // namespace dircomp
