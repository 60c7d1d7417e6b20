// Working directory set-up.
#include "setup.h"

#include "table.h"

#include <fstream>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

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
        const auto temp = temp_path_beside(file);
        {
            std::ofstream out(temp, std::ios::binary);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            if (!out) {
                fs::remove(temp, ec);
                return Error{"Cannot write " + file.string(), "the working directory is not writable"};
            }
        }
        fs::rename(temp, file, ec);
        if (ec) return Error{"Cannot write " + file.string(), ec.message()};
    }
    return {};
}

}  // namespace host
