// The host's query operations: executeqbestring, executeqbefile, writeqbe.
#include "qbe.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "host/tables/paths.h"
#include "host/tables/replace_file.h"
#include "host/tables/table_writes.h"
#include "qbe_exec.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// A query file is named without a directory: it lives in the working directory.
bool bare_name(std::string_view name) {
    return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos && name != "." &&
           name != "..";
}

}  // namespace

bool executeqbestring(Env& env, std::string_view text) {
    if (auto s = qbe::run_query(env.paths, text, nullptr, {.tables = env.tables}); !s) {
        env.errors.set(s.error());
        return false;
    }
    return true;
}

bool executeqbefile(Env& env, std::string_view name) {
    const std::string n(name);
    if (!bare_name(name)) {
        env.errors.set(Error{"Cannot execute the query file " + n,
                             "a query file is named without a directory; it is looked for in " +
                                 env.paths.work_dir().string()});
        return false;
    }
    std::ignore = env.tables->settle();  // a query file still being written is read as written
    auto file = find_case_insensitive(env.paths.work_dir(), n);
    std::error_code ec;
    if (!file || fs::is_directory(*file, ec)) {
        env.errors.set(Error{"Cannot execute the query file " + n,
                             "there is no query file " + (env.paths.work_dir() / n).string()});
        return false;
    }
    std::ifstream in(*file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in && !in.eof()) {
        env.errors.set(
            Error{"Cannot execute the query file " + n, "cannot read " + file->string()});
        return false;
    }
    if (auto s = qbe::run_query(env.paths, text, nullptr, {.tables = env.tables}); !s) {
        Error e = s.error();
        e.what = "Query file " + n + ": " + e.what;
        env.errors.set(std::move(e));
        return false;
    }
    return true;
}

bool writeqbe(Env& env, std::string_view text, std::string_view name) {
    const std::string n(name);
    const std::string what = "Cannot write the query file " + n;
    if (!bare_name(name)) {
        env.errors.set(Error{what, "a query file is named without a directory; it is written to " +
                                       env.paths.work_dir().string()});
        return false;
    }
    // An existing file of that name in another letter case is the one replaced.
    fs::path file =
        find_case_insensitive(env.paths.work_dir(), n).value_or(env.paths.work_dir() / n);
    // A file that already holds this text (the same comparison run again) is
    // left as it is, unless a replacement of it is still on its way.
    if (!env.tables->find(file).pending && file_holds(file, text)) return true;
    FileReplacement out(file);
    if (auto s = out.write(text); !s) {
        env.errors.set(Error{what, s.error().why});
        return false;
    }
    // Flushed and renamed into place like a table (inside a batch, in turn).
    if (auto s = writes::replace(out.release(), file, nullptr); !s) {
        env.errors.set(Error{what, s.error().text()});
        return false;
    }
    return true;
}

}  // namespace host
