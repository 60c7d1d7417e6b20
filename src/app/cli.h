// The dircomp command line: global options (accepted before or after the
// command word) and the command with its own arguments.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/os/result.h"

namespace host {
class Exclusions;
struct ListingOptions;
}  // namespace host

namespace dircomp {

struct CommandLine {
    std::optional<std::filesystem::path> work;
    std::map<char, std::filesystem::path> drives;
    std::string printer;
    std::string ssh = "ssh";                 // --ssh: how another machine is reached
    std::string remote_dircomp = "dircomp";  // --remote-dircomp: the program run there
    std::string rclone = "rclone";           // --rclone: how rclone: sides are listed
    bool help = false;
    bool version = false;
    std::string command;  // empty: open the main form
    // The command's own arguments, in order; with no command, the directories
    // the main form opens with (two at most).
    std::vector<std::string> args;
};

struct ParseResult {
    CommandLine line;
    std::string error;  // empty when the line parsed
};

// A first word that is no command word is a directory for the main form
// (`dircomp DIR1 [DIR2]`) when it reads as a path: it holds a separator, is a
// host path (`X:`, `:work:`), or names something that exists. Otherwise it is
// an unknown command.
ParseResult parse_command_line(const std::vector<std::string>& argv);

bool is_command(const std::string& word);

// The whole program's help.
std::string usage_text();
// One command's help (`dircomp compare --help`); empty for a word that is no
// command. Its first line is the command's usage line.
std::string command_usage(const std::string& command);

// A directory given on the command line as the main page takes it: a relative
// one from the current directory, made absolute; host paths (`X:\...`,
// `:work:...`) and absolute ones as given.
std::string command_line_directory(const std::string& d);

// The value of option `opt` when args[i] is `opt=VALUE`, or `opt` followed by
// VALUE (then i moves past VALUE); false when args[i] is not that option.
bool option_value(const std::vector<std::string>& args, std::size_t& i, const std::string& opt,
                  std::string& out);

// Takes args[i] when it is one of the listing's options (-r/--recursive,
// -x/--one-file-system, --exclude GLOB, --exclude-from FILE) into `listing`,
// each glob checked through `excluding`. Nothing when args[i] is none of them;
// else ok, or why the option is refused.
std::optional<host::Status> take_listing_option(const std::vector<std::string>& args,
                                                std::size_t& i, host::ListingOptions& listing,
                                                host::Exclusions& excluding);

}  // namespace dircomp
