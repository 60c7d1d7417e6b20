// The dircomp command line: global options (accepted before or after the
// command word) and the command with its own arguments.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dircomp {

struct CommandLine {
    std::optional<std::filesystem::path> work;
    std::map<char, std::filesystem::path> drives;
    std::string printer;
    bool help = false;
    bool version = false;
    std::string command;            // empty: open the main form
    std::vector<std::string> args;  // the command's own arguments, in order
};

struct ParseResult {
    CommandLine line;
    std::string error;  // empty when the line parsed
};

ParseResult parse_command_line(const std::vector<std::string>& argv);

std::string usage_text();

}  // namespace dircomp
