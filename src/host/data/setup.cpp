// Working directory set-up.
#include "setup.h"

#include "replace_file.h"
#include "table.h"

#include <system_error>

namespace host {

namespace fs = std::filesystem;

// Creates the working directory, then adds what it lacks: DIRCOMP.DB with one record of two empty
// fields, and each shipped text. Names are looked up without regard to letter case and a file that
// is found is left alone, so a second run keeps the user's changes.
Status setup_work_dir(const HostPaths& paths,
                      const std::vector<std::pair<std::string, std::string>>& shipped) {
    const auto& dir = paths.work_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        return Error{"Cannot use the working directory " + dir.string(),
                     ec ? ec.message() : "it is not a directory"};
    if (!find_case_insensitive(dir, "DIRCOMP.DB")) {
        if (auto s = write_table(dir / "DIRCOMP.DB", dircomp_layout(),
                                 {{std::monostate{}, std::monostate{}}});
            !s)
            return s;
    }
    for (const auto& [name, text] : shipped) {
        if (find_case_insensitive(dir, name)) continue;
        const auto file = dir / name;
        FileReplacement out(file);
        // On a failed write the return destroys out, which removes the temporary file.
        if (!write_whole_file(out.temp(), text))
            return Error{"Cannot write " + file.string(), "the working directory is not writable"};
        if (auto s = out.commit(); !s) return Error{"Cannot write " + file.string(), s.error().why};
    }
    return {};
}

}  // namespace host
