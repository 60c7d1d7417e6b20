// What the plans on the memo's records share: reading a memo table as a
// query's instance sees it, and the values as SQL compares them.
#pragma once

#include <cstddef>
#include <optional>

#include "host/data/table_memo.h"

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
    bool next() {
        while (c_.next())
            if (t_.kept(c_.row())) return true;
        return false;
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

}  // namespace host::qbe
