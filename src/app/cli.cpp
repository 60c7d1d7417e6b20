// Parsing of the global options.
#include "cli.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <system_error>

#include "host/listing/listing_options.h"
#include "host/os/exclusions.h"
#include "host/os/text.h"
#include "host/tables/paths.h"

namespace dircomp {

namespace {

// Ends both usage_text and the help of each command, so an option that parse_command_line accepts
// anywhere is described once, here.
const char* k_global_options =
    "Options (before or after the command):\n"
    "  --work DIR           the working directory (the :work: alias)\n"
    "  --drive X=DIR        map drive letter X: to DIR (repeatable)\n"
    "  --printer pdf:FILE   print reports to a PDF file, not the default printer\n"
    "  --ssh COMMAND        the command that reaches another machine (default ssh)\n"
    "  --remote-dircomp PROGRAM\n"
    "                       the dircomp to run there (default dircomp); where there\n"
    "                       is none, the listing is made by find\n"
    "  --rclone COMMAND     the command that lists rclone:REMOTE:PATH sides\n"
    "                       (default rclone), with the flags it needs\n"
    "  --help               show this help\n"
    "  --version            show the version\n";

// One row of the table below. Both pointers are to string literals, which live as long as the
// program, so nothing owns or frees them.
struct CommandHelp {
    const char* name;
    const char* text;
};

// The table is also the list of known commands: is_command searches it, and parse_command_line
// reads a listed word as a command even when a directory of that name exists. A new row therefore
// changes how a first word is understood, not only what help is shown. Each text ends with a
// newline, because command_usage adds just one more to get its blank line.
const CommandHelp k_commands[] = {
    {"compare",
     "Usage: dircomp compare [--fields LIST] [--omit-subdirs] [-r] [-x]\n"
     "                       [--exclude GLOB]... [--exclude-from FILE] [--no-cache]\n"
     "                       [--time-window SECONDS] [--ignore-hour-shift]\n"
     "                       [--names exact|nfc|nocase] [--dir-times]\n"
     "                       [--format text|csv|json|jsonl|names0] [-q|--brief]\n"
     "                       [--lists LIST,...] [--changes] [--one-way]\n"
     "                       [--moves fields|content] [--verbose] [--keep DIR]\n"
     "                       SIDE1 SIDE2\n"
     "Compares two directories without a window and prints the entries in both, in\n"
     "directory one only and in directory two only. Either side can be a directory,\n"
     "a snapshot file, - for a snapshot on standard input, [USER@]HOST:PATH or\n"
     "ssh://[USER@]HOST[:PORT]/PATH for a directory on another machine, reached\n"
     "through ssh, or rclone:REMOTE:PATH for one that rclone lists.\n"
     "\n"
     "  --fields LIST        the properties that must agree: a comma-separated subset\n"
     "                       of name,size,attributes,date,time,content, or none\n"
     "                       (default name,size,date,time); content compares the\n"
     "                       files' bytes too, and implies size\n"
     "  --omit-subdirs       strike sub-directory entries from both lists first\n"
     "  -r, --recursive      compare whole trees: every entry at every depth, named by\n"
     "                       its path below DIR1 or DIR2\n"
     "  -x, --one-file-system\n"
     "                       with -r, list mount points but do not enter them\n"
     "  --exclude GLOB       leave out the entries GLOB matches (repeatable): a glob\n"
     "                       without '/' matches a name at any depth, one with '/'\n"
     "                       the path from the top; a trailing '/' matches\n"
     "                       directories only; '*' and '?' stop at '/', '**' does not\n"
     "  --exclude-from FILE  globs from FILE (- for standard input), one a line;\n"
     "                       blank lines and lines starting with '#' are skipped\n"
     "  --no-cache           read every compared file, neither using nor keeping the\n"
     "                       content hashes of earlier runs\n"
     "  --time-window SECONDS\n"
     "                       with Date and Time compared, entries whose times differ\n"
     "                       by at most SECONDS (0 to 86400, default 0) agree\n"
     "  --ignore-hour-shift  with Date and Time compared, times one or two whole hours\n"
     "                       apart (within the window) agree too\n"
     "  --dir-times          with -r, directories must agree on their size and times\n"
     "                       too (by default whole trees match directories by name\n"
     "                       and kind only)\n"
     "  --names MODE         exact (default), nfc (Unicode normalisation) or nocase\n"
     "                       (normalisation and case folding); names that are not\n"
     "                       UTF-8 are compared as bytes\n"
     "  --format FORMAT      text (default), csv, json, jsonl or names0 (the names,\n"
     "                       NUL-separated)\n"
     "  -q, --brief          one line per difference, nothing for what is the same\n"
     "  --lists LIST,...     the lists to print: both,one,two,changed,moved,trouble\n"
     "  --changes            add the changed and the moved or renamed entries\n"
     "  --one-way            exit 1 only when two lacks or holds otherwise what one\n"
     "                       holds; extras in two do not count\n"
     "  --moves BY           fields (default): a move agrees on every compared field\n"
     "                       but the name; content: the files of each such candidate\n"
     "                       are read too and must have the same bytes\n"
     "  --verbose            show each status-line text on standard error, and\n"
     "                       how another machine's directory was listed\n"
     "  --keep DIR           when the working directory is in use by another run and\n"
     "                       --work was not given, this run works in one of its own;\n"
     "                       keep that one as DIR (new) instead of removing it\n"
     "\n"
     "Without --work, a run that finds the working directory in use by another\n"
     "comparison does not wait for it: it works in a new directory of its own,\n"
     "removed when it ends. With --work it waits.\n"
     "\n"
     "Exit status: 0 when both directories hold the same entries, 1 when they differ,\n"
     "2 on trouble (also when a sub-directory or a file's content could not be read:\n"
     "the lists are printed, and end with what was not compared).\n"},
    {"copy",
     "Usage: dircomp copy [compare options] [--changed] [--replace-newer]\n"
     "                    [--dry-run] [--yes] DIR1 DIR2\n"
     "Compares as compare does, then copies from DIR1 into DIR2 what DIR2 lacks,\n"
     "keeping each entry's path, mode, times and, where allowed, owner. It prints\n"
     "the plan first, asks on a terminal, and never deletes anything. Exit status:\n"
     "0 all in place, 1 something skipped (or, with --dry-run, something to do),\n"
     "2 something not copied. One side may be HOST:PATH: rsync over ssh then copies\n"
     "the plan's names.\n"
     "\n"
     "  --changed            also replace the entries of the changed list\n"
     "  --replace-newer      with --changed, replace even an entry of DIR2 that is\n"
     "                       newer than DIR1's\n"
     "  -n, --dry-run        print the plan and stop\n"
     "  -y, --yes            copy without asking (needed without a terminal)\n"
     "  --verbose            name each entry as it is copied\n"},
    {"qbe",
     "Usage: dircomp qbe NAME...\n"
     "Executes query files of the working directory in order; stops at the first that\n"
     "fails, with its error on standard error and exit status 2.\n"},
    {"run",
     "Usage: dircomp run cmpfixed\n"
     "Runs the fixed-path comparison script; map its drives c: and t: with --drive.\n"},
    {"snapshot",
     "Usage: dircomp snapshot [-r] [-x] [--exclude GLOB]... [--exclude-from FILE]\n"
     "                        [--content] [--no-cache] [--verbose] DIR -o FILE|-\n"
     "Saves the listing of DIR as a snapshot, to compare later or elsewhere: an SQLite\n"
     "file, or JSON Lines on standard output with -o -. The options are those of\n"
     "compare; a comparison with the snapshot takes its depth, and filters it by\n"
     "more exclusions. A sub-directory that cannot be read is named, and left out\n"
     "of the snapshot and of comparisons with it; the exit status is then 2.\n"
     "\n"
     "  -o, --output FILE    the snapshot file to write, or - for standard output\n"
     "  -r, --recursive      the whole tree, every entry named by its path below DIR\n"
     "  -x, --one-file-system\n"
     "                       with -r, list mount points but do not enter them\n"
     "  --exclude GLOB       leave out the entries GLOB matches (repeatable)\n"
     "  --exclude-from FILE  globs from FILE (- for standard input), one a line\n"
     "  --content            keep each file's content hash, for a comparison by\n"
     "                       content\n"
     "  --no-cache           with --content, read every file, neither using nor\n"
     "                       keeping the hashes of earlier runs\n"
     "  --verbose            with --content, say how far the reading is every few\n"
     "                       seconds and what was read at the end (on a terminal\n"
     "                       a progress line shows it anyway)\n"},
    {"screenshots",
     "Usage: dircomp screenshots DIR\n"
     "Renders every form, page and dialog to PNG files in DIR.\n"},
};

}  // namespace

// The first operand is made a std::string because two char pointers cannot be added; the literals
// inside it are joined by the compiler.
std::string usage_text() {
    return std::string(
               "Usage: dircomp [OPTIONS] [DIR1 [DIR2]]\n"
               "       dircomp [OPTIONS] COMMAND [ARGS...]\n"
               "Compares the file lists of two directories.\n"
               "\n"
               "With no command, opens the main form, with DIR1 and DIR2 entered as\n"
               "Directory 1 and Directory 2 when given.\n"
               "\n"
               "Commands:\n"
               "  compare [--fields LIST] [--omit-subdirs] [-r] [--format text|csv|json]\n"
               "          [--verbose] SIDE1 SIDE2\n"
               "                       compare two directories (or whole trees) without a\n"
               "                       window\n"
               "  copy [compare options] [--changed] [--dry-run] [--yes] DIR1 DIR2\n"
               "                       copy into DIR2 what it lacks of DIR1\n"
               "  qbe NAME...          execute query files of the working directory, "
               "in order\n"
               "  run cmpfixed         run the fixed-path comparison script\n"
               "  snapshot [-r] [--exclude GLOB]... DIR -o FILE|-\n"
               "                       save a directory's listing as a snapshot\n"
               "  screenshots DIR      render every form and dialog to PNG files in "
               "DIR\n"
               "\n"
               "'dircomp COMMAND --help' shows the command's help.\n"
               "\n") +
           k_global_options;
}

// Looks the word up by exact spelling and puts the global options after its own text.
std::string command_usage(const std::string& command) {
    for (const auto& c : k_commands)
        if (command == c.name) return std::string(c.text) + "\n" + k_global_options;
    // An empty result means the word is not in the table; a listed command gives at least the
    // global options.
    return {};
}

// The match is exact, letter case included: "compare" is a command, "Compare" is not.
bool is_command(const std::string& word) {
    for (const auto& c : k_commands)
        if (word == c.name) return true;
    return false;
}

namespace {

// Tells by spelling alone, without touching the disk, whether a path starts with a drive letter or
// the :work: alias. Only the start counts: "c:" and "c:/data" both qualify.
bool host_path(const std::string& d) {
    // The size is tested before d[1] is read. The cast matters because isalpha is undefined for
    // negative values, which a plain char can have in a non-ASCII name.
    const bool drive =
        d.size() >= 2 && d[1] == ':' && std::isalpha(static_cast<unsigned char>(d[0]));
    const bool alias = d.size() >= 6 && host::iequals(d.substr(0, 6), ":work:");
    return drive || alias;
}

// Decides for parse_command_line whether a first word that is no listed command means a directory.
// Spelling goes first and the disk last: "photos/" counts whether or not it is there, while
// "photos" counts only if it exists, seen from the current directory.
bool reads_as_directory(const std::string& word) {
    // A colon: a host path, or HOST:PATH on another machine.
    if (word.find_first_of("/\\:") != std::string::npos || host_path(word)) return true;
    // With an error_code, exists reports a failed lookup as false instead of throwing, so a word
    // that cannot be looked up does not count as a directory.
    std::error_code ec;
    return std::filesystem::exists(word, ec);
}

}  // namespace

// Turns a directory argument into a form that no longer depends on the current directory, unless
// it is empty, a host path or already from the root. From /home/me, "a/../b/" first becomes
// "/home/me/b/" and then, without the trailing slash, "/home/me/b". The name need not exist.
std::string command_line_directory(const std::string& d) {
    // Host paths leave before the disk is asked, so "c:/data" stays a drive path even if a local
    // entry has that name. Sending the empty string back here is also what makes d[0] below valid.
    if (d.empty() || host_path(d)) return d;
    // An argument that names an existing local path is that path, whatever
    // characters it holds: a backslash in it separates nothing. It is made
    // absolute, and the host takes a path from the root that exists as
    // written as that path.
    std::error_code ec;
    // A failed lookup gives false, so a name starting with a backslash is then returned as
    // written. If it does exist locally, the backslash is just a character of the name and the
    // path is made absolute like the others.
    const bool local = std::filesystem::exists(d, ec);
    if (d[0] == '/' || (d[0] == '\\' && !local)) return d;
    // The normalising works on the text alone and follows no links: "link/.." becomes the
    // directory holding link, wherever link points. It can leave a slash at the end ("." gives the
    // current directory with one), which the loop below strips; the size test there keeps "/"
    // itself whole.
    auto abs = std::filesystem::absolute(d).lexically_normal().string();
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    return abs;
}

// One pass over the arguments, which must not include the program's name, as the loop starts at
// index 0. Global options are taken out wherever they stand; the first other word settles whether
// this is a command or the main form, and after a command everything unknown here is passed to it
// in order. So "compare --work d -r a b" gives the command compare with the arguments -r, a and b.
// A non-empty error means the line was refused and may be only partly filled in.
ParseResult parse_command_line(const std::vector<std::string>& argv) {
    ParseResult r;
    auto& l = r.line;
    // Once true, words and options not known here belong to the command instead of being
    // directories or errors.
    bool command_seen = false;
    // Set by the first "--"; from then on nothing is interpreted, not even a global option or
    // another "--".
    bool rest_verbatim = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        // Matches one option in both spellings, "--opt=value" and "--opt value". True means the
        // argument was this option, even when its value is missing; the failure is then in
        // r.error, which is why each branch below looks there before using v. Returning false
        // instead would let the argument fall through to the later branches and be reported as
        // unknown or handed to the command.
        auto value = [&](const std::string& opt, std::string& out) -> bool {
            // Comparing up to and including the "=" keeps longer names apart: "--workdir=x" is not
            // "--work". "--work=" does match and gives an empty value, so a branch that needs text
            // must test for it.
            if (a.size() > opt.size() && a.compare(0, opt.size() + 1, opt + "=") == 0) {
                out = a.substr(opt.size() + 1);
                return true;
            }
            if (a == opt) {
                if (i + 1 >= argv.size()) {
                    r.error = opt + " needs a value";
                    return true;
                }
                // The next word is the value whatever it looks like, so "--work --help" names a
                // directory "--help". Moving i here keeps the loop from reading that word again as
                // an argument; a still refers to the option.
                out = argv[++i];
                return true;
            }
            return false;
        };
        std::string v;
        // Tested before everything else, so that words after "--" reach the arguments even when
        // they look like options. As no command is recognised here either, "-- compare" opens the
        // main form with a directory of that name.
        if (rest_verbatim) {
            l.args.push_back(a);
            continue;
        }
        if (a == "--") {
            rest_verbatim = true;
            // After a command the "--" is handed on, since the command reads its own options and
            // has to see where they end: "compare -- -a -b" passes "--", "-a" and "-b". Without a
            // command it is dropped, and "-- -a -b" gives two directories.
            if (command_seen) l.args.push_back(a);
            continue;
        }
        // Parsing goes on after this, so "--help compare" and "compare --help" come out the same,
        // and a mistake later in the line is still reported.
        if (a == "--help" || a == "-h") {
            l.help = true;
        } else if (a == "--version") {
            l.version = true;
        } else if (value("--work", v)) {
            if (!r.error.empty()) return r;
            // Reached by "--work=" or by an empty word after "--work".
            if (v.empty()) {
                r.error = "--work needs a directory";
                return r;
            }
            l.work = v;
        } else if (value("--drive", v)) {
            if (!r.error.empty()) return r;
            // Three characters are the least that can hold a letter, the "=" and some directory:
            // "c=" is refused, "c=/x" maps c to "/x". The size test also guards the two index
            // reads after it.
            if (v.size() < 3 || !std::isalpha(static_cast<unsigned char>(v[0])) || v[1] != '=') {
                r.error = "--drive takes X=DIR, for example --drive c=/home/me/c";
                return r;
            }
            // The letter is folded to one case, so "C=" and "c=" set the same drive, and the later
            // of the two wins.
            l.drives[host::ascii_lower(v[0])] = v.substr(2);
        } else if (value("--ssh", v)) {
            if (!r.error.empty()) return r;
            // This one search refuses both an empty value and one made only of blanks. The command
            // is kept as a single string, its flags included, and is not split here.
            if (v.find_first_not_of(" \t") == std::string::npos) {
                r.error = "--ssh needs a command, for example --ssh 'ssh -F FILE'";
                return r;
            }
            l.ssh = v;
        } else if (value("--remote-dircomp", v)) {
            if (!r.error.empty()) return r;
            l.remote_dircomp = v;
        } else if (value("--rclone", v)) {
            if (!r.error.empty()) return r;
            if (v.find_first_not_of(" \t") == std::string::npos) {
                r.error = "--rclone needs a command, for example --rclone 'rclone --config FILE'";
                return r;
            }
            l.rclone = v;
        } else if (value("--printer", v)) {
            if (!r.error.empty()) return r;
            // The rfind with position 0 looks only at the start of the value, and more than four
            // characters means something follows "pdf:". The prefix stays in the stored value.
            if (v.rfind("pdf:", 0) != 0 || v.size() <= 4) {
                r.error = "--printer takes pdf:FILE";
                return r;
            }
            l.printer = v;
        } else if (!command_seen && !a.empty() && a[0] != '-') {
            // Only the first word can be a command. A listed name wins over a directory of the
            // same name, which can still be given as "./compare". A word that is neither listed
            // nor reads as a directory becomes the command too, so l.command may hold an unknown
            // name and its user has to check it. After one directory the rest are directories: "a/
            // compare" gives two.
            if (l.args.empty() && (is_command(a) || !reads_as_directory(a))) {
                l.command = a;
                command_seen = true;
            } else {
                l.args.push_back(a);  // dircomp DIR1 [DIR2]
            }
        } else if (command_seen) {
            // Options of the command arrive here unread, in their original order, as do its
            // directories.
            l.args.push_back(a);
        } else {
            // Before a command only global options are known, so "-r compare" is refused while
            // "compare -r" is not.
            r.error = "unknown option " + a;
            return r;
        }
    }
    // Counted after the loop so that words following "--" are included. A command's arguments are
    // not limited here.
    if (l.command.empty() && l.args.size() > 2)
        r.error = "the main form takes two directories at most";
    return r;
}

// The counterpart of the value lambda for a command's own options. On success i is on the last
// word used, so the caller's usual step moves past it; i must be a valid index on entry. A missing
// value gives false with i and out unchanged, so the caller sees an option nobody took.
bool option_value(const std::vector<std::string>& args, std::size_t& i, const std::string& opt,
                  std::string& out) {
    const std::string& a = args[i];
    // Requiring the "=" right after the name keeps "--exclude-from=f" from being taken for
    // "--exclude". "--exclude=" matches with an empty value.
    if (a.rfind(opt + "=", 0) == 0) {
        out = a.substr(opt.size() + 1);
        return true;
    }
    if (a == opt && i + 1 < args.size()) {
        out = args[++i];
        return true;
    }
    return false;
}

namespace {

// The globs of --exclude-from -, one a line as in a file.
host::Result<std::vector<std::string>> read_exclude_input() {
    // Reads to the end of standard input, byte for byte, with blanks and newlines kept for the
    // line parser. The extra parentheses around the first iterator are needed: without them the
    // statement would declare a function named text.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad())
        return host::Error{"Cannot read the exclusion globs from standard input",
                           std::strerror(errno)};
    return host::parse_exclude_lines(text);
}

}  // namespace

// Has three outcomes: nullopt when the argument is no listing option and the caller should try its
// own, a good status when it was taken, and an error when it was recognised but its value could
// not be used. After a taken option i is on the last word used. An "--exclude" at the very end,
// with no value, comes out as nullopt.
std::optional<host::Status> take_listing_option(const std::vector<std::string>& args,
                                                std::size_t& i, host::ListingOptions& listing,
                                                host::Exclusions& excluding) {
    const std::string& a = args[i];
    std::string v;
    if (a == "--recursive" || a == "-r") {
        listing.whole_trees = true;
    } else if (a == "--one-file-system" || a == "-x") {
        listing.one_file_system = true;
    } else if (option_value(args, i, "--exclude", v)) {
        // The glob goes into excluding first, and is recorded in listing only if accepted, so both
        // receive the same globs in the same order.
        if (auto s = excluding.add(v); !s) return s;
        listing.exclusions.push_back(v);
    } else if (option_value(args, i, "--exclude-from", v)) {
        // Here v still decides the source, with "-" for standard input; only after the reading is
        // it reworded for messages.
        auto globs = v == "-" ? read_exclude_input() : host::read_exclude_file(v);
        if (!globs) return host::Status(globs.error());
        if (v == "-") v = "standard input";
        for (const auto& g : globs.value()) {
            // The source is added to the message because the user typed only the file's name, not
            // the glob: it ends in "(in standard input)", for example. Globs before the failing
            // one stay added, so the caller should not carry on with these two objects after an
            // error.
            if (auto s = excluding.add(g); !s)
                return host::Status(host::Error{s.error().text() + " (in " + v + ")", ""});
            listing.exclusions.push_back(g);
        }
    } else {
        // Nothing has been changed at this point, neither i nor the options, so the caller can
        // test the same argument again.
        return std::nullopt;
    }
    return host::Status();
}

}  // namespace dircomp
