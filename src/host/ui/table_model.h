// A read-only table model that reads a host table lazily, in blocks of rows,
// so that a table of a million rows opens at once and scrolls smoothly.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include "host/tables/field_text.h"
#include "host/tables/table.h"

class QTableView;

#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace host::ui {

class LazyTableModel : public QAbstractTableModel {
  public:
    static constexpr int k_block_rows = 256;
    static constexpr std::size_t k_cached_blocks = 64;

    // Takes the table (opened read-only); counts its rows once. The table is not
    // watched: a model shows the table as it stood when the model was made.
    explicit LazyTableModel(host::Table table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    std::int64_t row_count() const { return count_; }
    const host::Layout& layout() const { return table_.layout(); }
    // The value at (row, column), reading its block when it is not cached.
    host::Value value(std::int64_t row, int column) const;
    // Rows read from the table so far (for the tests of laziness).
    std::int64_t rows_read() const { return rows_read_; }
    // The last read error, if any (a failed block shows as empty cells).
    const std::optional<host::Error>& read_error() const { return error_; }

    // How a value is shown on the screen: host::field_text as a QString
    // (numbers whole when they are whole, text as stored, blank as nothing).
    static QString display(const host::Value& v, const host::FieldTextOptions& options = {});

  private:
    struct Block {
        std::vector<host::Row> rows;
        std::list<std::int64_t>::iterator lru;
    };
    const Block* block(std::int64_t b) const;
    bool read_block(std::int64_t b, std::vector<host::Row>& out) const;

    mutable host::Table table_;
    std::int64_t count_ = 0;
    int columns_ = 0;
    // The row locator: the key field of a keyed table, else the rowid. Each
    // block read remembers the locator of its last row, so that the next block
    // is found by the locator's index instead of by skipping rows.
    std::string locator_;
    mutable bool use_locator_ = true;
    mutable std::map<std::int64_t, host::Value> block_end_;
    mutable std::unordered_map<std::int64_t, Block> cache_;
    mutable std::list<std::int64_t> lru_;
    mutable std::int64_t rows_read_ = 0;
    mutable std::optional<host::Error> error_;
};

// Sets a table view up for a lazy model of any size: fixed row heights (so the
// view never measures rows it does not show), columns sized from the header.
// Shows a text that holds a '/' (a relative name from a whole tree) by its
// end, where the entry's own name is; other texts as a view shows them.
class PathElideDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

void configure_lazy_view(QTableView* view, LazyTableModel* model);

// "1 record", "12,345 records".
QString record_count_text(std::int64_t n);

}  // namespace host::ui
