// Printing the three result lists (text, CSV, JSON) and the progress line of
// the command line.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "compare/changes.h"
#include "compare/query_texts.h"
#include "host/listing/env.h"
#include "host/listing/match_keys.h"
#include "host/os/os.h"
#include "host/os/result.h"
#include "host/os/trouble.h"

namespace dircomp {

// The formats are in output_formats.h.
enum class OutputFormat { Text, Csv, Json, Jsonl, Names0, Brief };

// The format --format names ("text", "csv", "json", "jsonl", "names0").
std::optional<OutputFormat> output_format_named(std::string_view name);

// Which lists are printed (--lists).
struct ListChoice {
    bool both = true, one = true, two = true, changed = false, moved = false, trouble = true;
};
// The --lists words ("both,one,changed"); nothing when a word is unknown.
std::optional<ListChoice> parse_list_choice(std::string_view words);
// What a format prints when --lists is not given.
ListChoice default_lists(OutputFormat format, bool changes);

struct PrintOptions {
    OutputFormat format = OutputFormat::Text;
    ListChoice lists;
    // The run's compare fields and name rule, for the changed and moved lists.
    CompareFields fields{"Name", "Size", "", "Date", "Time"};
    std::optional<host::NameMatch> names;
    // In whole trees, whether directories were matched with their size and
    // times (true) or by name and kind only (false); nothing for one level.
    std::optional<bool> dir_times;
    // Moves confirmed by the files' contents (--moves=content): the two
    // directories they are read in, and whether the content cache is used.
    std::optional<std::array<std::filesystem::path, 2>> move_roots;
    bool use_cache = true;
};

// What print_lists found: the sizes of the only-lists.
struct PrintedCounts {
    std::size_t one = 0, two = 0;
    bool same() const { return one == 0 && two == 0; }
};

host::Result<PrintedCounts> print_lists(host::Env& env, const PrintOptions& options,
                                        std::ostream& out, const std::string& dir1,
                                        const std::string& dir2,
                                        const std::vector<host::Trouble>& trouble = {});

// Prints FILE0.DB, FILES1.DB and FILES2.DB of the working directory under the
// main page's captions, then what could not be compared: in text a last
// section (only when there is something to name), in JSON the "trouble"
// array, in CSV rows of the list "trouble". Each list is read from the
// records in memory when this process wrote the table and it is unchanged
// since, else from its file. True when both directory-only lists are empty.
host::Result<bool> print_lists(host::Env& env, OutputFormat format, std::ostream& out,
                               const std::string& dir1, const std::string& dir2,
                               const std::vector<host::Trouble>& trouble = {});

// Escapes a name for one line of text: control characters as \n, \t, \xNN, and
// a backslash doubled, so that every name stays on its line and reads back.
std::string escape_text(std::string_view s);
// A message for a terminal: escaped as escape_text does, backslashes kept.
std::string terminal_safe(std::string_view s);
// Makes everything written to std::cerr terminal_safe, line by line: a query
// file or a file name in a message cannot move the cursor, retitle the
// window or ring the bell.
void make_standard_error_safe();
// A CSV field, quoted when needed.
std::string csv_field(std::string_view s);
// A JSON string; bytes that are not UTF-8 become \udcXX (the byte XX), so the
// name can be recovered exactly.
std::string json_string(std::string_view s);

// The last line of an output that could not be written whole where what went
// out cannot be taken back.
inline constexpr const char* k_incomplete_line = "dircomp: the output is incomplete";

// The lists of a run, kept until they can be written out: an unnamed file
// (O_TMPFILE) in the working directory, so nothing of it is ever left behind;
// in memory where the file system has no unnamed files.
class OutputSpool {
  public:
    explicit OutputSpool(const std::filesystem::path& dir);
    ~OutputSpool();
    OutputSpool(const OutputSpool&) = delete;
    OutputSpool& operator=(const OutputSpool&) = delete;

    std::ostream& stream() { return *out_; }
    // Writes everything spooled to standard output. When that fails, a
    // regular file is cut back to what it held before (the error says when it
    // cannot be), and a pipe or a terminal gets k_incomplete_line as its last
    // line, on a line of its own.
    host::Status copy_to_stdout();

  private:
    host::os::Fd fd_;  // none when the spool is in memory
    std::unique_ptr<std::streambuf> buf_;
    std::unique_ptr<std::ostream> out_;
    std::ostringstream memory_;
};

// "N entries read" on standard error, rewritten in place, erased when done;
// does nothing when standard error is not a terminal.
class ProgressLine {
  public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}
    ~ProgressLine() { erase(); }
    void show(std::size_t n);
    // Any text in place of the count ("1.2 GB of 8.0 GB, about 12 s left").
    void show_text(const std::string& text);
    void erase();

  private:
    bool enabled_;
    bool shown_ = false;
};

// The entries of the last run's two only-lists and how the changed and moved
// lists pair them, on `fields` and, when names match by a key, `names`: what
// `--changes` prints.
struct OnlyLists {
    std::vector<OnlyEntry> one, two;
    Changes changes;
};
host::Result<OnlyLists> read_only_lists(host::Env& env, const CompareFields& fields,
                                        std::optional<host::NameMatch> names);

}  // namespace dircomp
