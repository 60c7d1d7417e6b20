// Exclusion globs of a listing: which entries it leaves out, and which
// directories a walk does not enter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace host {

// One glob. Without a '/' it matches an entry's own name at any depth; with a
// '/' it matches the entry's path relative to the compared directory, from the
// top (a leading '/' only anchors it). A trailing '/' makes it match
// directories only. '*' is any run of characters and '?' one character, '['
// starts a class ("[a-z]", "[!0-9]"); none of them matches '/'. '**' matches
// across levels ("a/**/b" matches "a/b" and "a/x/y/b"). A backslash takes the
// next character literally. Letters match only in their own case.
class ExcludeGlob {
  public:
    // Fails for a glob that could never match (empty, or only '/').
    static Result<ExcludeGlob> parse(std::string_view text);

    // `path` is the entry's relative path ("2024/IMG_0001.JPG"), `is_dir`
    // whether it is listed as a directory.
    bool matches(std::string_view path, bool is_dir) const;
    const std::string& text() const { return text_; }
    bool on_path() const { return on_path_; }

  private:
    enum class Op : std::uint8_t { Char, One, Class, Star, Globstar };
    struct Token {
        Token(Op o, char ch = 0) : op(o), c(ch) {}
        Op op;
        char c = 0;               // Char
        bool skip_slash = false;  // Globstar followed by '/': "**/" may match nothing
        bool negate = false;      // Class
        std::string set;          // Class: pairs of bytes, each a range lo..hi
    };
    bool match(std::string_view s) const;

    std::string text_;
    std::vector<Token> tokens_;
    bool on_path_ = false;
    bool dir_only_ = false;
};

// The exclusions of a listing: an entry is excluded when any glob matches it.
class Exclusions {
  public:
    Status add(std::string_view glob);
    bool empty() const { return globs_.empty(); }
    // True when some glob needs the whole relative path (not only the name).
    bool needs_path() const { return needs_path_; }
    bool excludes(std::string_view path, bool is_dir) const;
    std::vector<std::string> texts() const;

  private:
    std::vector<ExcludeGlob> globs_;
    bool needs_path_ = false;
};

// The globs of an exclusion file's text: one a line; blank lines and lines
// whose first non-blank character is '#' are skipped, trailing blanks trimmed.
std::vector<std::string> parse_exclude_lines(std::string_view text);
Result<std::vector<std::string>> read_exclude_file(const std::filesystem::path& file);

}  // namespace host
