// What this process last wrote into a table file, kept in memory so that the
// query engine and the command line's printing can use the records without
// reading the file back. The file is still written in full; the memo is only
// given out while the file is provably the one that was written: the same
// inode (held open, so its number cannot be reused), the same size,
// modification and change times, the same SQLite change counter and
// rollback-journal mode in its header, and no journal or write-ahead log
// beside it. Anything else, and the caller reads the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/os.h"
#include "table.h"

namespace host {

// A value as SQLite gives it back from a table: blank, integer, real or text
// (bytes exact). A text read by a cursor stays in place while the cursor reads
// the record after it too (so a record can be held against the next one);
// whoever keeps one longer copies it.
struct MemoValue {
    enum Kind : std::uint8_t { Null, Int, Real, Text };
    // Largest first, so that a memo of millions of values carries no padding
    // beyond the last three bytes.
    std::int64_t i = 0;
    double d = 0;
    const char* p = nullptr;
    std::uint32_t n = 0;
    Kind kind = Null;

    std::string_view text() const { return {p, n}; }
};

// SQLite's order of values under the BINARY collation: blank, numbers (as
// numbers, an integer exactly against a real), texts byte for byte.
int compare_values(const MemoValue& a, const MemoValue& b);

// An integer against a real, exactly, as SQLite orders them (without rounding
// the integer to a double first): -1, 0 or 1.
int compare_int_real(std::int64_t i, double r);

// The records of a table in memory, in table order, compactly encoded: a value
// that equals the one above it in its field takes one byte, small whole
// numbers a few, a text that begins as the one above it only the rest (the
// paths of a tree share their directories). Read front to back by a cursor; every k_chunk records
// the encoding starts afresh, so chunks can be read on several threads.
class MemoData {
  public:
    static constexpr std::size_t k_chunk = 1024;

    explicit MemoData(std::size_t width) : width_(width), last_(width) {}

    std::size_t width() const { return width_; }
    std::size_t rows() const { return rows_; }
    std::size_t chunks() const { return chunk_at_.size(); }
    std::size_t bytes() const { return bytes_.size(); }

    // Appends one record, `width()` values.
    void add(const MemoValue* values);
    // Room for `rows` records of `bytes` bytes in all, so that no record is
    // copied while the memo grows (pages reserved and never used are not
    // taken from the system).
    void reserve(std::size_t bytes, std::size_t rows) {
        bytes_.reserve(bytes);
        chunk_at_.reserve(rows / k_chunk + 1);
    }
    // Gives back a buffer reserved far past its use (copying it). What it
    // grew by and never wrote takes no memory of the system, and is kept.
    void shrink() {
        if (bytes_.capacity() - bytes_.size() > bytes_.size()) bytes_.shrink_to_fit();
        chunk_at_.shrink_to_fit();
    }

    // Reads the records from the start of chunk `chunk`.
    class Cursor {
      public:
        Cursor(const MemoData& d, std::size_t chunk = 0);
        // Moves to the next record; false past the last. The texts of the
        // record it was on stay in place meanwhile.
        bool next();
        // As next(), but what stays in place is the record the last next()
        // read: for a reader that passes over records it does not give out.
        bool next_keeping();
        std::size_t row() const { return row_; }  // of the record just read
        const MemoValue& operator[](std::size_t f) const { return vals_[f]; }
        const MemoValue* values() const { return vals_.data(); }

      private:
        const MemoData& d_;
        std::size_t row_;
        std::size_t at_;
        bool step();
        std::vector<MemoValue> vals_;
        // Texts rebuilt from the one above: three a field, so that neither
        // the text above (what the next one is rebuilt from) nor the one kept
        // in place is written over. in_: the buffer of each field's text,
        // held_: that of the text kept in place (-1: none, in the memo).
        std::vector<std::string> built_;
        std::vector<signed char> in_, held_;
        bool started_ = false;
    };

  private:
    friend class Cursor;
    // The record above, for "same as above": kinds, numbers and texts.
    struct Last {
        MemoValue::Kind kind = MemoValue::Null;
        std::int64_t i = 0;
        std::uint64_t d = 0;  // the real's bits
        std::string t;        // the text
        bool set = false;
    };
    std::size_t width_;
    std::size_t rows_ = 0;
    std::vector<unsigned char> bytes_;
    std::vector<std::uint64_t> chunk_at_;
    std::vector<Last> last_;
};

// A table as this process wrote it: its layout, key and records. Records are
// those of `data` selected by `keep` (all when empty), fields `columns` of
// them in order; so an answer or a table rebuilt from its survivors shares
// the records of the table it came from.
struct MemoTable {
    Layout layout;
    std::optional<std::string> key;
    std::shared_ptr<const MemoData> data;
    std::shared_ptr<const std::vector<std::uint64_t>> keep;  // a bit per record of data
    std::vector<int> columns;                                // fields of data
    std::size_t rows = 0;

    bool kept(std::size_t row) const { return !keep || ((*keep)[row / 64] >> (row % 64) & 1); }
    // Calls f(values of the table's fields in order) for each record, in order.
    template <class F>
    void for_each(F&& f) const;
};

// Collects the records of a table being written; see TableBuilder::keep_in_memory.
class MemoCollector {
  public:
    explicit MemoCollector(const Layout& layout);
    // False when a value would not come back from the table as it is (a
    // number in a text field, a real that is not a number, ...): the table is
    // then not remembered.
    bool add(const MemoValue* values);
    bool add_row(const Row& row);
    bool usable() const { return usable_; }
    void reserve(std::size_t bytes, std::size_t rows) { data_->reserve(bytes, rows); }
    // With `ordered`, the caller has seen the records go by in strictly
    // rising key order, and they are not read through again to tell.
    std::shared_ptr<MemoTable> finish(std::optional<std::string> key, bool ordered = false);

  private:
    Layout layout_;
    std::shared_ptr<MemoData> data_;
    std::vector<MemoValue> scratch_;
    bool usable_ = true;
};

namespace memo {

// Off: nothing is remembered and nothing recalled (the tables are read back);
// for tests that compare the two ways.
void set_enabled(bool on);
bool enabled();

// Remembers `table` as the content of `file`, which this process has just
// written and renamed into place; `fd` is a descriptor of the written file,
// which the memo keeps open. Replaces anything remembered for the path.
void remember(const std::filesystem::path& file, os::Fd fd, std::shared_ptr<const MemoTable> table);
// Forgets the file (it is being written by other means).
void forget(const std::filesystem::path& file);
// The table remembered for `file`, when the file is still exactly as written.
std::shared_ptr<const MemoTable> recall(const std::filesystem::path& file);
// Forgets everything (frees the memory).
void clear();

}  // namespace memo

template <class F>
void MemoTable::for_each(F&& f) const {
    MemoData::Cursor c(*data);
    std::vector<MemoValue> v(columns.size());
    for (bool more = c.next(); more; more = c.next()) {
        while (more && !kept(c.row())) more = c.next_keeping();
        if (!more) break;
        for (std::size_t k = 0; k < columns.size(); ++k)
            v[k] = c[static_cast<std::size_t>(columns[k])];
        f(static_cast<const MemoValue*>(v.data()));
    }
}

}  // namespace host
