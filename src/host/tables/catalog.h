// What a comparison run knows of its tables: the ones it wrote and that are
// unchanged since (the memo), and the ones it is still writing (pending
// replacements). The query engine binds against the catalog it is handed, and
// the index statement, the folded-names check and the printers read through
// it, so that none of them reaches into the write queue or the memo itself.
#pragma once

#include <filesystem>
#include <memory>

#include "host/os/result.h"
#include "table_writes.h"

namespace host {

struct MemoTable;

class Catalog {
  public:
    virtual ~Catalog() = default;

    // A table of the catalog's. `pending`: not in place yet, `file` is where
    // it will be (its name as written, which may differ in letter case from
    // the one asked for). `table`: its records, when they are held in memory.
    struct Known {
        bool pending = false;
        std::filesystem::path file;
        std::shared_ptr<const MemoTable> table;
    };

    // What the catalog holds for `file`: a pending replacement of it
    // (matched whatever the letter case of its name), else the records of a
    // table written there and unchanged since; nothing when the caller must
    // read the file itself.
    virtual Known find(const std::filesystem::path& file) = 0;

    // Waits until every pending replacement is in place; the first failure.
    virtual Status settle() = 0;

    // The records for `file`, pending or in place; null when there are none.
    std::shared_ptr<const MemoTable> records(const std::filesystem::path& file) {
        return find(file).table;
    }
};

// The tables this process writes: the open batch's pending replacements
// (table_writes.h) and the memo of those in place (table_memo.h).
Catalog& written_tables();

// The catalog of one comparison run, held by the run for its length: its
// tables are replaced in the background (a batch of writes) and put in place
// in step order, and it is the catalog in `slot` (the host's `env.tables`)
// meanwhile, so that every query of the run binds against it. finish() (or the
// destructor) waits until every table is in place, and the destructor puts
// back the catalog `slot` had.
class RunTables final : public Catalog {
  public:
    explicit RunTables(Catalog*& slot);
    ~RunTables() override;
    RunTables(const RunTables&) = delete;
    RunTables& operator=(const RunTables&) = delete;

    Known find(const std::filesystem::path& file) override;
    Status settle() override;
    // Waits until every replacement is in place, the directories flushed;
    // the first failure, when one failed.
    [[nodiscard]] Status finish();

  private:
    Catalog*& slot_;
    Catalog* before_;
    writes::Batch batch_;
};

}  // namespace host
