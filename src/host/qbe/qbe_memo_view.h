// What the plans on the memo's records share: reading a memo table as a
// query's instance sees it, and the values as SQL compares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "host/tables/table_memo.h"

namespace host::qbe {

// A blank (an empty optional inside) or a number; nothing for a text.
inline std::optional<std::optional<double>> memo_number(const MemoValue& v) {
    switch (v.kind) {
        case MemoValue::Null:
            return std::optional<double>();
        case MemoValue::Int:
            return std::optional<double>(static_cast<double>(v.i));
        case MemoValue::Real:
            return std::optional<double>(v.d);
        default:
            return std::nullopt;
    }
}

// The records of a memo table in order, skipping those it does not keep.
class MemoView {
  public:
    explicit MemoView(const MemoTable& t) : t_(t), c_(*t.data) {}
    // The record before stays in place while the next is read, however
    // many the view passes over.
    bool next() {
        bool more = c_.next();
        while (more && !t_.kept(c_.row())) more = c_.next_keeping();
        return more;
    }
    const MemoValue& operator[](int f) const {
        return c_[static_cast<std::size_t>(t_.columns[static_cast<std::size_t>(f)])];
    }
    std::size_t row() const { return c_.row(); }

  private:
    const MemoTable& t_;
    MemoData::Cursor c_;
};

// The memo holds the fields the query was bound against, by name and type.
inline bool memo_laid_out_as(const Layout& a, const Layout& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type) return false;
    return true;
}

// The fields of the drive an answer in memory shows: the query's output, or
// every field for a delete; nothing, and `why`, when `answer` does not take
// them.
inline std::optional<std::vector<int>> answer_fields(const Layout& drive,
                                                     const std::vector<int>& output, bool is_delete,
                                                     const Layout& answer, const char*& why) {
    std::vector<int> out = output;
    if (is_delete)
        for (std::size_t i = 0; i < drive.size(); ++i) out.push_back(static_cast<int>(i));
    why = "the answer is laid out otherwise";
    if (answer.size() != out.size()) return std::nullopt;
    why = "the answer's fields have other types";
    for (std::size_t i = 0; i < out.size(); ++i)
        if (answer[i].type != drive[static_cast<std::size_t>(out[i])].type) return std::nullopt;
    return out;
}

// The drive's records an answer keeps, a bit each: the answer shares the
// drive's records rather than copying them.
class KeptRecords {
  public:
    explicit KeptRecords(const MemoTable& drive)
        : bits_(std::make_shared<std::vector<std::uint64_t>>((drive.data->rows() + 63) / 64, 0)) {}
    void keep(std::size_t row) {
        (*bits_)[row / 64] |= std::uint64_t(1) << (row % 64);
        ++count_;
    }
    bool kept(std::size_t row) const { return (*bits_)[row / 64] >> (row % 64) & 1; }
    std::size_t count() const { return count_; }
    // The answer: the kept records of `drive`, its fields `out`, keyed as the
    // drive when `keyed`.
    std::shared_ptr<MemoTable> answer(const MemoTable& drive, const Layout& layout,
                                      const std::vector<int>& out, bool keyed) const {
        auto t = std::make_shared<MemoTable>();
        t->layout = layout;
        if (keyed) t->key = drive.key;
        t->data = drive.data;
        t->keep = bits_;
        for (int f : out) t->columns.push_back(drive.columns[static_cast<std::size_t>(f)]);
        t->rows = count_;
        return t;
    }

  private:
    std::shared_ptr<std::vector<std::uint64_t>> bits_;
    std::size_t count_ = 0;
};

}  // namespace host::qbe
