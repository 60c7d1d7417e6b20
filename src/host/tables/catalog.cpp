// The catalog of the tables this process writes, over its write queue and memo.
#include "catalog.h"

#include "table_memo.h"
#include "table_writes.h"

namespace host {

namespace {

// Lookups try the write queue first and the memo second, so a replacement still pending hides what
// the memo holds. RunTables puts itself in the caller's slot and answers from this same
// process-wide catalog.
class WrittenTables final : public Catalog {
  public:
    Known find(const std::filesystem::path& file) override {
        if (auto p = writes::pending(file); p.any) return {true, p.final, p.table};
        if (auto m = memo::recall(file)) return {false, file, std::move(m)};
        return {};
    }
    Status settle() override { return writes::settle(); }
};

}  // namespace

Catalog& written_tables() {
    static WrittenTables t;
    return t;
}

RunTables::RunTables(Catalog*& slot) : slot_(slot), before_(slot) { slot_ = this; }

// Runs that share a slot must end in reverse order of their start, since each restores the pointer
// it found.
RunTables::~RunTables() { slot_ = before_; }

Catalog::Known RunTables::find(const std::filesystem::path& file) {
    return written_tables().find(file);
}

Status RunTables::settle() { return writes::settle(); }

Status RunTables::finish() { return batch_.finish(); }

}  // namespace host
