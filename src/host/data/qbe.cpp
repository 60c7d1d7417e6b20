// The host's query operations: executeqbestring, executeqbefile, writeqbe, and
// the executor that carries out a translated query.
#include "qbe.h"

#include "posix_fs.h"
#include "qbe_bind.h"
#include "qbe_merge.h"
#include "qbe_exec.h"
#include "qbe_parse.h"
#include "qbe_sql.h"
#include "table.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace host {

namespace fs = std::filesystem;

namespace qbe {

namespace {

Status bind_values(sql::Stmt& st, const std::vector<Value>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        const int p = static_cast<int>(i) + 1;
        Status s;
        if (auto* d = std::get_if<double>(&params[i]))
            s = st.bind_double(p, *d);
        else if (auto* t = std::get_if<std::string>(&params[i]))
            s = st.bind_text(p, *t);
        else
            s = st.bind_null(p);
        if (!s) return s;
    }
    return {};
}

Status run_step(sql::Db& db, const SqlStep& step) {
    auto st = db.prepare(step.sql);
    if (!st) return st.status();
    if (auto s = bind_values(*st, step.params); !s) return s;
    return st->run();
}

Status attach_all(sql::Db& db, const Plan& plan) {
    for (const auto& [schema, file] : plan.attach) {
        auto st = db.prepare("ATTACH ? AS " + schema);
        if (!st) return st.status();
        if (auto s = st->bind_text(1, file.string()); !s) return s;
        if (auto s = st->run(); !s)
            return Error{"Cannot open the table " + file.string(), s.error().why};
    }
    return {};
}

Error failed(const Error& e, Pos p) {
    return Error{"Cannot carry out the query", e.text(), p.line, p.column};
}

// Builds the answer in a new table file beside the old one and renames it
// into place only when the whole answer is written.
Status answer_query(const BoundQuery& b, const Plan& plan) {
    auto builder = TableBuilder::create(*b.answer_file, b.answer_layout);
    if (!builder) return failed(builder.error(), b.answer_pos);
    auto& db = builder->db();
    Status s = db.exec("PRAGMA temp_store=MEMORY");
    if (s) s = attach_all(db, plan);
    for (size_t i = 0; s && i < plan.prepare.size(); ++i) s = run_step(db, plan.prepare[i]);
    if (s) s = run_step(db, plan.main);
    if (s) s = builder->commit();
    if (!s) return failed(s.error(), b.answer_pos);
    return {};
}

// Deletes in one transaction on the deleted table's own file. The other
// tables are only read, so the commit of that one file makes the query whole.
Status delete_query(const BoundQuery& b, const Plan& plan) {
    const auto& target = b.instances[static_cast<size_t>(b.delete_instance)];
    auto db = sql::Db::open(target.file, sql::Db::Mode::ReadWrite);
    if (!db) return failed(db.error(), target.pos);
    Status s = db->exec("PRAGMA temp_store=MEMORY; PRAGMA cache_size=-65536");
    if (s) s = attach_all(*db, plan);
    if (s) s = db->exec("BEGIN IMMEDIATE");
    if (!s) return failed(s.error(), target.pos);
    for (size_t i = 0; s && i < plan.prepare.size(); ++i) s = run_step(*db, plan.prepare[i]);
    if (s) s = run_step(*db, plan.main);
    if (s) s = db->exec("COMMIT");
    if (!s) {
        db->exec("ROLLBACK");
        return failed(s.error(), target.pos);
    }
    return {};
}

}  // namespace

Status run_query(const HostPaths& paths, std::string_view text, std::vector<std::string>* notes,
                 RunOptions options) {
    auto q = parse(text);
    if (!q) return q.error();
    auto b = bind(q.value(), paths);
    if (!b) return b.error();
    const BoundQuery& bq = b.value();
    Plan plan = translate(bq, bq.answer_file ? table_sql_name(*bq.answer_file) : std::string());
    if (notes) *notes = plan.notes;
    if (plan.merge && options.merge) {
        const MergeResult r = run_merge(bq, *plan.merge);
        if (std::holds_alternative<std::monostate>(r)) {
            if (notes) *notes = {plan.merge_note};
            return {};
        }
        if (const auto* e = std::get_if<Error>(&r))
            return failed(*e, bq.delete_instance >= 0
                                  ? bq.instances[static_cast<size_t>(bq.delete_instance)].pos
                                  : bq.answer_pos);
        if (notes) notes->push_back("merge given up: " + std::get<MergeGaveUp>(r).why);
    }
    return bq.delete_instance >= 0 ? delete_query(bq, plan) : answer_query(bq, plan);
}

}  // namespace qbe

namespace {

// A query file is named without a directory: it lives in the working directory.
bool bare_name(std::string_view name) {
    return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos && name != "." &&
           name != "..";
}

}  // namespace

bool executeqbestring(Env& env, std::string_view text) {
    if (auto s = qbe::run_query(env.paths, text); !s) {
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
    if (auto s = qbe::run_query(env.paths, text); !s) {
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
    const fs::path temp = temp_path_beside(file);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            env.errors.set(Error{what, "cannot write in " + file.parent_path().string()});
            return false;
        }
    }
    os::sync_file(temp);
    if (auto s = os::rename_over(temp, file); !s) {
        std::error_code ec;
        fs::remove(temp, ec);
        env.errors.set(Error{what, s.error().text()});
        return false;
    }
    return true;
}

}  // namespace host
