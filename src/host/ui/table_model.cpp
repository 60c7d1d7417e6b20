// The lazy table model.
#include "table_model.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QTableView>

#include "host/tables/field_text.h"

namespace host::ui {

// Serves cells to a Qt view from blocks of 256 rows, read when a cell in them is first asked for.
// A request goes from data to value, which finds the block number, then to block, which looks in
// the cache and calls read_block on a miss. Reading seeks by the locator where it can and falls
// back to row positions for good once that query cannot be prepared. The const methods change the
// mutable cache, block ends and error as they go, so even reading calls must not run at the same
// time on several threads.
LazyTableModel::LazyTableModel(host::Table table, QObject* parent)
    : QAbstractTableModel(parent), table_(std::move(table)) {
    columns_ = static_cast<int>(table_.layout().size());
    if (auto n = table_.count())
        count_ = n.value();
    else
        error_ = n.error();
    locator_ = table_.key() ? host::sql::quote_ident(*table_.key()) : std::string("rowid");
}

int LazyTableModel::rowCount(const QModelIndex& parent) const {
    // Qt counts rows in int, so a larger table is cut off here, while row_count() still gives the
    // full number.
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::int64_t>(count_, INT32_MAX));
}

int LazyTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns_;
}

QString LazyTableModel::display(const host::Value& v, const host::FieldTextOptions& options) {
    return QString::fromStdString(host::field_text(v, options));
}

QVariant LazyTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return display(value(index.row(), index.column()));
    if (role == Qt::TextAlignmentRole) {
        const auto t = table_.layout()[static_cast<size_t>(index.column())].type;
        return static_cast<int>(t == host::FieldType::Alpha ? Qt::AlignLeft | Qt::AlignVCenter
                                                            : Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant LazyTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Horizontal && section >= 0 && section < columns_)
        return QString::fromStdString(table_.layout()[static_cast<size_t>(section)].name);
    if (o == Qt::Vertical) return section + 1;
    return {};
}

host::Value LazyTableModel::value(std::int64_t row, int column) const {
    // Row 600 lies in block 2 (600 / 256) at index 88 (600 % 256).
    if (row < 0 || row >= count_ || column < 0 || column >= columns_) return {};
    const Block* b = block(row / k_block_rows);
    if (!b) return {};
    const auto i = static_cast<size_t>(row % k_block_rows);
    // A block can hold fewer rows than the count promised if the table has shrunk since it was
    // counted.
    if (i >= b->rows.size()) return {};
    return b->rows[i][static_cast<size_t>(column)];
}

// The pointer holds until a later call evicts the block, so value copies the cell out at once. A
// failed read caches nothing, and the next request for the block tries again.
const LazyTableModel::Block* LazyTableModel::block(std::int64_t b) const {
    if (auto it = cache_.find(b); it != cache_.end()) {
        // Splicing moves the node to the front without invalidating the iterator the block keeps
        // to it.
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        return &it->second;
    }
    std::vector<host::Row> rows;
    if (!read_block(b, rows)) return nullptr;
    // Evicting the least recently used block before inserting holds the cache to 64 blocks, or
    // 16,384 rows.
    if (cache_.size() >= k_cached_blocks) {
        cache_.erase(lru_.back());
        lru_.pop_back();
    }
    lru_.push_front(b);
    auto& slot = cache_[b];
    slot.rows = std::move(rows);
    slot.lru = lru_.begin();
    return &slot;
}

// Fills `out` with block `b`, which is shorter at the table's end. On failure it sets error_ and
// returns false; the caller then drops any rows already gathered.
bool LazyTableModel::read_block(std::int64_t b, std::vector<host::Row>& out) const {
    const std::int64_t want = k_block_rows;
    if (use_locator_) {
        // Start after the nearest block end already known, skipping only the
        // blocks between it and this one.
        std::string sql = "SELECT ";
        for (const auto& f : table_.layout()) sql += host::sql::quote_ident(f.name) + ",";
        sql += locator_ + " FROM " + host::sql::quote_ident(table_.sql_name());
        std::int64_t skip = b * want;
        const host::Value* after = nullptr;
        // Finds the nearest earlier block whose end is known. For block 10 with ends known for 3
        // and 7, it starts after block 7 and skips (10 - 7 - 1) * 256 = 512 rows; with no end
        // known it would skip 2,560.
        auto it = block_end_.lower_bound(b);
        if (it != block_end_.begin()) {
            --it;
            after = &it->second;
            skip = (b - it->first - 1) * want;
        }
        if (after) sql += " WHERE " + locator_ + " > ?";
        sql += " ORDER BY " + locator_ + " LIMIT ? OFFSET ?";
        auto st = table_.db().prepare(sql);
        if (st) {
            int p = 1;
            host::Status bound;
            // Without a start value the WHERE clause is absent and the limit becomes parameter 1,
            // hence the running number. Each bind runs only if the one before succeeded, which
            // keeps the first error.
            if (after) bound = host::bind_row(*st, {*after}, p++);
            if (bound) bound = st->bind_int(p++, want);
            if (bound) bound = st->bind_int(p, skip);
            if (!bound) {
                error_ = bound.error();
                return false;
            }
            for (;;) {
                auto r = st->step();
                if (!r) {
                    error_ = r.error();
                    return false;
                }
                if (!r.value()) break;
                // The locator was selected as one extra last column; it is taken off so that the
                // row matches the layout again.
                auto row = host::read_row(*st, columns_ + 1);
                host::Value loc = row.back();
                row.pop_back();
                out.push_back(std::move(row));
                // Only a full block records its end, because the skip above counts every block as
                // 256 rows.
                if (static_cast<std::int64_t>(out.size()) == want) block_end_[b] = loc;
            }
            rows_read_ += static_cast<std::int64_t>(out.size());
            return true;
        }
        // A table without a usable locator (no rowid and no single key) is read
        // by position.
        use_locator_ = false;
        // Block ends serve only the locator query, which is not tried again.
        block_end_.clear();
    }
    auto rows = table_.rows(b * want, want);
    if (!rows) {
        error_ = rows.error();
        return false;
    }
    out = std::move(rows.value());
    rows_read_ += static_cast<std::int64_t>(out.size());
    return true;
}

void PathElideDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    // The base call fills option->text, so the test for '/' has to follow it.
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->text.contains('/')) option->textElideMode = Qt::ElideLeft;
}

void configure_lazy_view(QTableView* view, LazyTableModel* model) {
    view->setModel(model);
    // Tab leaves the table (the arrow keys move within it), and its current
    // row shows from the start, selected whole.
    view->setTabKeyNavigation(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    if (model->rowCount() > 0) view->setCurrentIndex(model->index(0, 0));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    auto* v = view->verticalHeader();
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setDefaultSectionSize(view->fontMetrics().height() + 4);
    v->setVisible(false);
    auto* h = view->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(true);
    const QFontMetrics fm(view->font());
    for (int c = 0; c < model->columnCount(); ++c) {
        const auto& f = model->layout()[static_cast<size_t>(c)];
        // A text column of width 80 gets room for 30 characters and one of width 3 room for 8;
        // other types get 12.
        const int chars = f.type == host::FieldType::Alpha ? std::clamp(f.width, 8, 30) : 12;
        view->setColumnWidth(c, fm.horizontalAdvance(QString(chars, QChar('x'))) + 8);
    }
}

QString record_count_text(std::int64_t n) {
    // Only exactly 1 is singular, so an empty table gives "0 records". The digit grouping follows
    // the system locale.
    return n == 1 ? QStringLiteral("1 record")
                  : QLocale::system().toString(static_cast<qlonglong>(n)) + " records";
}

}  // namespace host::ui
