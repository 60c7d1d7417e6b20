// The printer's two sources of a list's records: the memo and the table file.
#include "output_rows.h"

#include <algorithm>
#include <string>

#include "host/os/text.h"
#include "host/tables/field_text.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"

namespace dircomp {

namespace {

// Sizes with every digit, so that a program reading the list gets the very
// number the table holds.
constexpr host::FieldTextOptions k_exact{.digits = 17};

// Which value of the memo's records each printed field is (-1: the table
// lacks it).
struct FieldMap {
    FieldMap() { std::fill(std::begin(at), std::end(at), -1); }
    int at[ListRow::Fields];
};

class MemoRows : public RowSource {
  public:
    MemoRows(std::shared_ptr<const host::MemoTable> t, const FieldMap& f)
        : t_(std::move(t)), f_(f) {}

    std::size_t rows() const override { return t_->rows; }
    bool in_memory() const override { return true; }

    host::Status read(const Sink& sink) const override {
        host::MemoData::Cursor c(*t_->data);
        ListRow row;
        char numbuf[32];
        while (c.next()) {
            if (!t_->kept(c.row())) continue;
            for (int k = 0; k < ListRow::Fields; ++k) {
                const int at = f_.at[k];
                const host::MemoValue* v = at < 0 ? nullptr : c.values() + at;
                row.blank[k] = !v || v->kind == host::MemoValue::Null;
                if (row.blank[k])
                    row.text[k] = {};
                else if (printed_as_number(k))
                    row.text[k] = v->kind == host::MemoValue::Int
                                      ? host::number_text(v->i, numbuf)
                                      : host::number_text(v->d, numbuf, k_exact);
                else
                    row.text[k] = v->text();
            }
            sink(row);
        }
        return {};
    }

  private:
    std::shared_ptr<const host::MemoTable> t_;
    FieldMap f_;
};

class FileRows : public RowSource {
  public:
    FileRows(host::Table t, std::size_t rows) : t_(std::move(t)), rows_(rows) {}

    std::size_t rows() const override { return rows_; }
    bool in_memory() const override { return false; }

    host::Status read(const Sink& sink) const override {
        std::string sel;
        for (std::size_t k = 0; k < ListRow::Fields; ++k) {
            const int c = t_.field_index(host::k_fields[k].name);
            sel += k ? ", " : "";
            sel += c < 0 ? std::string("NULL")
                         : host::sql::quote_ident(t_.layout()[static_cast<std::size_t>(c)].name);
        }
        auto st =
            t_.db().prepare("SELECT " + sel + " FROM " + host::sql::quote_ident(t_.sql_name()));
        if (!st) return st.status();
        ListRow row;
        char numbuf[32];
        for (;;) {
            auto r = st->step();
            if (!r) return r.status();
            if (!r.value()) return {};
            for (int k = 0; k < ListRow::Fields; ++k) {
                row.blank[k] = st->column_is_null(k);
                if (row.blank[k]) {
                    row.text[k] = {};
                } else if (printed_as_number(k)) {
                    const host::sql::Cell c = st->column(k);
                    row.text[k] = c.type == host::sql::Type::Integer
                                      ? host::number_text(c.i, numbuf)
                                      : host::number_text(c.d, numbuf, k_exact);
                } else {
                    row.text[k] = st->column_text_view(k);
                }
            }
            sink(row);
        }
    }

  private:
    mutable host::Table t_;
    std::size_t rows_;
};

// The printed fields of a memo table, when they come out of it as they come
// out of the file: texts from text fields, numbers from number fields.
bool map_fields(const host::MemoTable& t, FieldMap& f) {
    for (int k = 0; k < ListRow::Fields; ++k) {
        for (std::size_t i = 0; i < t.layout.size(); ++i)
            if (host::iequals(t.layout[i].name, host::k_fields[k].name)) {
                f.at[k] = t.columns[i];
                const bool number = t.layout[i].type != host::FieldType::Alpha;
                if (number != printed_as_number(k)) return false;
                break;
            }
    }
    return true;
}

}  // namespace

host::Result<std::unique_ptr<RowSource>> list_rows(const std::filesystem::path& file,
                                                   host::Catalog& tables) {
    // A table still being written is read from the records it is written from.
    std::shared_ptr<const host::MemoTable> memo = tables.records(file);
    if (FieldMap f; memo && map_fields(*memo, f))
        return std::unique_ptr<RowSource>(std::make_unique<MemoRows>(std::move(memo), f));
    auto t = host::Table::open(file);
    if (!t) return t.error();
    auto count = t->count();
    if (!count) return count.error();
    return std::unique_ptr<RowSource>(
        std::make_unique<FileRows>(std::move(t).value(), static_cast<std::size_t>(count.value())));
}

}  // namespace dircomp
