// Parsing of the global options.
#include "cli.h"

#include <cctype>

namespace dircomp {

std::string usage_text() {
    return "Usage: dircomp [OPTIONS] [COMMAND [ARGS...]]\n"
           "Compares the file lists of two directories.\n"
           "\n"
           "With no command, opens the main form.\n"
           "\n"
           "Commands:\n"
           "  compare [--fields LIST] [--omit-subdirs] [--recursive] [--one-file-system]\n"
           "          [--exclude GLOB]... [--exclude-from FILE] [--format text|csv|json]\n"
           "          [--verbose] DIR1 DIR2\n"
           "                       compare two directories (or whole trees) without a window\n"
           "  qbe NAME...          execute query files of the working directory, in order\n"
           "  run cmpfixed         run the fixed-path comparison script\n"
           "  screenshots DIR      render every form and dialog to PNG files in DIR\n"
           "\n"
           "Options (before or after the command):\n"
           "  --work DIR           the working directory (the :work: alias)\n"
           "  --drive X=DIR        map drive letter X: to DIR (repeatable)\n"
           "  --printer pdf:FILE   print reports to a PDF file instead of the default printer\n"
           "  --help               show this help\n"
           "  --version            show the version\n";
}

ParseResult parse_command_line(const std::vector<std::string>& argv) {
    ParseResult r;
    auto& l = r.line;
    bool command_seen = false;
    bool rest_verbatim = false;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        auto value = [&](const std::string& opt, std::string& out) -> bool {
            if (a.size() > opt.size() && a.compare(0, opt.size() + 1, opt + "=") == 0) {
                out = a.substr(opt.size() + 1);
                return true;
            }
            if (a == opt) {
                if (i + 1 >= argv.size()) {
                    r.error = opt + " needs a value";
                    return true;
                }
                out = argv[++i];
                return true;
            }
            return false;
        };
        std::string v;
        if (rest_verbatim) {
            l.args.push_back(a);
            continue;
        }
        if (a == "--") {
            rest_verbatim = true;
            if (command_seen) l.args.push_back(a);
            continue;
        }
        if (a == "--help" || a == "-h") {
            l.help = true;
        } else if (a == "--version") {
            l.version = true;
        } else if (value("--work", v)) {
            if (!r.error.empty()) return r;
            if (v.empty()) {
                r.error = "--work needs a directory";
                return r;
            }
            l.work = v;
        } else if (value("--drive", v)) {
            if (!r.error.empty()) return r;
            if (v.size() < 3 || !std::isalpha(static_cast<unsigned char>(v[0])) || v[1] != '=') {
                r.error = "--drive takes X=DIR, for example --drive c=/home/me/c";
                return r;
            }
            l.drives[static_cast<char>(std::tolower(static_cast<unsigned char>(v[0])))] =
                v.substr(2);
        } else if (value("--printer", v)) {
            if (!r.error.empty()) return r;
            if (v.rfind("pdf:", 0) != 0 || v.size() <= 4) {
                r.error = "--printer takes pdf:FILE";
                return r;
            }
            l.printer = v;
        } else if (!command_seen && !a.empty() && a[0] != '-') {
            l.command = a;
            command_seen = true;
        } else if (command_seen) {
            l.args.push_back(a);
        } else {
            r.error = "unknown option " + a;
            return r;
        }
    }
    return r;
}

}  // namespace dircomp
