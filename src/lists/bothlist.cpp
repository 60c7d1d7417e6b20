// The list form bothlist and the registration of the list forms.
#include "bothlist.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>

#include "host/listing/env.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/table.h"
#include "host/ui/column_width.h"
#include "host/ui/form_objects.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/stage_form.h"
#include "host/ui/table_model.h"
#include "outpick_form.h"
#include "printdest.h"
#include "printdest_host.h"

namespace dircomp {

using namespace host::ui;

namespace {

QFont arial(double pt, bool bold) { return host_font("Arial", pt, bold); }

// The frame's columns: header text, field of FILE0.DB, column edges inside the
// frame, and the width of the header text and of the field, all in inches.
struct Column {
    const char* header;
    const char* field;
    double from, to, text_width;
};
constexpr Column k_columns[] = {
    {"Name", "Name", 0.000, 1.604, 1.458},
    {"Size", "Size", 1.604, 2.573, 0.896},
    {"Attributes", "Attributes", 2.573, 3.479, 0.833},
    {"Date", "Date", 3.479, 4.385, 0.833},
    {"Time", "Time", 4.385, 5.292, 0.833},
};
constexpr int k_size_column = 1;
constexpr double k_text_inset = 0.073;  // header text and field from the column's left edge
constexpr double k_header_height = 0.271;
constexpr double k_row_height = 0.208;
constexpr double k_field_height = 0.201;
constexpr double k_header_text_top = 0.052;
constexpr double k_header_text_height = 0.167;

// The field box of a column inside a cell or header section. The Name
// column's box grows and shrinks with the column, which the user may widen.
QRect text_box(const QRect& cell, int column, double top, double height) {
    const auto& c = k_columns[column];
    const int y = top >= 0 ? cell.y() + px_y(top) : cell.y() + (cell.height() - px_y(height)) / 2;
    int width = px_x(c.text_width);
    if (column == 0) width = std::max(1, width + cell.width() - (px_x(c.to) - px_x(c.from)));
    return QRect(cell.x() + px_x(k_text_inset), y, width, px_y(height));
}

// The record rows: each field drawn in its own box inside its column, with no
// background of its own (the frame's shows through).
class FieldDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.state &= ~QStyle::State_HasFocus;  // rows are selected whole, not cells
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        const QString text = opt.text;
        opt.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);  // selection only
        const CellLayout cell = cell_layout(opt.rect, index.column(), text, opt.font);
        p->save();
        p->setClipRect(cell.box);
        p->setFont(cell.font);
        p->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                       : QPalette::Text));
        p->drawText(cell.box.adjusted(1, 0, -1, 0), static_cast<int>(opt.displayAlignment),
                    cell.text);
        p->restore();
    }
};

// The header row: each text centred in its own box, 0.052 inches below the top.
class FrameHeader : public QHeaderView {
  public:
    explicit FrameHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

  protected:
    void paintSection(QPainter* p, const QRect& rect, int section) const override {
        if (!rect.isValid()) return;
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = section;
        style()->drawControl(QStyle::CE_HeaderSection, &opt, p, this);
        const QString text =
            model() ? model()->headerData(section, Qt::Horizontal).toString() : QString();
        const QRect box = text_box(rect, section, k_header_text_top, k_header_text_height);
        p->save();
        p->setClipRect(box & rect);
        p->setFont(font());
        p->setPen(palette().color(QPalette::ButtonText));
        p->drawText(box, Qt::AlignCenter, text);
        p->restore();
    }
};

QLabel* button_label(QPushButton* b, const QString& text, double w, double h, const QFont& font) {
    auto* l = add_text(b, "label", text, {0.031, (h - 0.167) / 2, w - 0.062, 0.167}, font,
                       std::nullopt, Qt::AlignCenter);
    let_clicks_through(l);
    return l;
}

const char* k_field_style =
    "QLineEdit { background: white; color: black; border: 1px solid black; padding: 0 2px; }";

}  // namespace

CellLayout cell_layout(const QRect& cell, int column, const QString& text, const QFont& font) {
    CellLayout out{text, font, text_box(cell, column, -1, k_field_height) & cell};
    if (column == k_size_column) {
        out.box = QRect(cell.x() + 1, out.box.y(), cell.width() - 2, out.box.height());
        const int room = out.box.width() - 2;
        while (QFontMetrics(out.font).horizontalAdvance(text) > room && out.font.pointSizeF() > 7.0)
            out.font.setPointSizeF(out.font.pointSizeF() - 0.5);
    }
    // A relative name from a whole tree shows its end, where the file's own
    // name is (the tooltip has it whole); a plain name stays as it was.
    const Qt::TextElideMode elide =
        column == 0 && text.contains('/') ? Qt::ElideLeft : Qt::ElideRight;
    out.text = QFontMetrics(out.font).elidedText(text, elide, out.box.width() - 2);
    return out;
}

// ---------------------------------------------------------------- the frame's model

BothListModel::BothListModel(std::unique_ptr<host::ui::LazyTableModel> source, QObject* parent)
    : QAbstractTableModel(parent), source_(std::move(source)) {
    for (int c = 0; c < 5; ++c)
        fields_[c] = source_ ? field_index(source_->layout(), k_columns[c].field) : -1;
}

BothListModel::~BothListModel() = default;

int BothListModel::field_index(const host::Layout& layout, const char* name) {
    for (size_t i = 0; i < layout.size(); ++i)
        if (host::iequals(layout[i].name, name)) return static_cast<int>(i);
    return -1;
}

int BothListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !source_ ? 0 : source_->rowCount();
}

int BothListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QString BothListModel::cell_text(const host::Value& v, bool whole_number) {
    return LazyTableModel::display(v, {.whole_number = whole_number});
}

QVariant BothListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !source_ || index.column() >= 5) return {};
    const int field = fields_[index.column()];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        if (field < 0) return {};
        return cell_text(source_->value(index.row(), field), index.column() == k_size_column);
    }
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(index.column() == k_size_column ? Qt::AlignRight | Qt::AlignVCenter
                                                                : Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant BothListModel::headerData(int section, Qt::Orientation o, int role) const {
    if (role != Qt::DisplayRole || o != Qt::Horizontal || section < 0 || section >= 5) return {};
    return QString::fromUtf8(k_columns[section].header);
}

// ---------------------------------------------------------------- the form

BothList::BothList(HostWindow& host) : Form(host, "bothlist.fsl") {
    QWidget* p = add_page(6.656, 4.188, dark_cyan());

    // In the page's object order: later objects lie above earlier ones.
    build_table_frame(p);

    auto button = [&](const char* name, const char* text, InchRect at, const QFont& font) {
        auto* b = add_button(p, name, at);
        button_label(b, text, at.w, at.h, font);
        return b;
    };
    auto* back =
        button("Return_to_main", "Return to main", {5.479, 3.563, 1.125, 0.313}, arial(10, true));
    add_text(p, "title", "Records Contained in Both Directories", {0.198, 0.073, 6.177, 0.219},
             arial(14, true), QColor(Qt::white), Qt::AlignCenter);
    auto* print =
        button("Print_this_List", "Print this List", {5.479, 2.229, 1.125, 0.385}, arial(11, true));
    auto* show1 =
        button("Show_Dir_1_List", "Show Dir 1 List", {5.479, 2.722, 1.125, 0.313}, arial(10, true));
    auto* show2 =
        button("Show_Dir_2_List", "Show Dir 2 List", {5.479, 3.142, 1.125, 0.313}, arial(10, true));
    auto* label_1 =
        add_text(p, "label_1", "Directory 1:", {0.344, 0.365, 1.177, 0.198}, arial(12, true));
    auto* label_2 =
        add_text(p, "label_2", "Directory 2:", {0.323, 0.625, 1.177, 0.198}, arial(12, true));
    auto* d1 = add_field<EditField>("Directory_one", p, 80);
    d1->widget()->setGeometry(inch_rect(1.563, 0.365, 4.688, 0.198));
    auto* d2 = add_field<EditField>("Directory_two", p, 80);
    d2->widget()->setGeometry(inch_rect(1.563, 0.625, 4.688, 0.198));
    auto* about = button("About", "About", {5.635, 1.688, 0.708, 0.229}, arial(10, true));
    label_1->setBuddy(d1->line_edit());
    label_2->setBuddy(d2->line_edit());
    p->findChild<QTableView*>("FILE0")->setAccessibleName("Records Contained in Both Directories");

    // The directory pair as the last run posted it; the form only reads it.
    const std::string pair_table = ":work:DIRCOMP.DB";
    if (table_readable(pair_table)) {
        auto& rec = bind_table(pair_table);
        rec.set_read_only(true);
        rec.bind(d1, d1->name());
        rec.bind(d2, d2->name());
    } else {
        d1->set_read_only(true);
        d2->set_read_only(true);
    }
    for (auto* d : {d1, d2}) {
        d->line_edit()->setFont(arial(11, false));
        d->line_edit()->setStyleSheet(k_field_style);
        // Selectable with the mouse, passed over by the keyboard.
        d->line_edit()->setFocusPolicy(Qt::ClickFocus);
    }
    missing_note_ = compose_note();

    on_pushButton(back, [this](Event&) { close(); });
    on_pushButton(print, [this](Event&) { printdest(k_dirlist0_path); });
    on_pushButton(show1, [this](Event&) {
        stage_form(":work:dirfile1.fsl");
        close();
    });
    on_pushButton(show2, [this](Event&) {
        stage_form(":work:dirfile2.fsl");
        close();
    });
    on_pushButton(about, [this](Event&) { stage_form(":work:about.fsl"); });

    // The keyboard goes from the list down the column of buttons.
    QWidget* order[] = {p->findChild<QTableView*>("FILE0"), about, print, show1, show2, back};
    for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void BothList::build_table_frame(QWidget* page) {
    auto* view = new QTableView(page);
    view->setObjectName("FILE0");
    view->setGeometry(inch_rect(0.104, 1.052, 5.292, 2.920));
    view->setFrameShape(QFrame::Box);
    view->setFrameShadow(QFrame::Plain);
    view->setLineWidth(1);
    view->setFont(arial(10, false));
    QPalette pal = view->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::black);
    pal.setColor(QPalette::Window, Qt::white);  // the style draws the grid from it
    view->setPalette(pal);

    auto* header = new FrameHeader(view);
    header->setFont(arial(10, false));
    view->setHorizontalHeader(header);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    read_list();
    view->setItemDelegate(new FieldDelegate(view));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the frame for the buttons; the arrow keys move within it.
    view->setTabKeyNavigation(false);
    view->setWordWrap(false);
    view->setCornerButtonEnabled(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    header->setFixedHeight(px_y(k_header_height));
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setMinimumSectionSize(1);
    header->setSectionResizeMode(QHeaderView::Fixed);
    for (int c = 0; c < 5; ++c)
        header->resizeSection(c, px_x(k_columns[c].to) - px_x(k_columns[c].from));
    // The vertical scroll bar, when there is one, takes its width from the
    // last column, so the frame never needs a horizontal one. (Stretching the
    // last section never shrinks it below the width set above: the columns
    // then overran the view by the bar's width, and End scrolled them aside.)
    header->setSectionResizeMode(4, QHeaderView::Stretch);
    size_name_column();
    // A Name column wider or narrower than designed: the other columns keep
    // their widths, and the frame scrolls sideways when they do not fit.
    connect(header, &QHeaderView::sectionResized, this, [this, view](int section) {
        if (section != 0) return;
        auto* h = view->horizontalHeader();
        const bool designed = h->sectionSize(0) == px_x(k_columns[0].to) - px_x(k_columns[0].from);
        if (designed == (h->sectionResizeMode(4) == QHeaderView::Stretch)) return;
        if (designed) {
            h->setStretchLastSection(false);
            h->setSectionResizeMode(4, QHeaderView::Stretch);
        } else {
            h->setSectionResizeMode(4, QHeaderView::Interactive);
            h->resizeSection(4, px_x(k_columns[4].to) - px_x(k_columns[4].from));
            h->setStretchLastSection(true);
        }
    });

    auto* rows = view->verticalHeader();
    rows->setVisible(false);
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(px_y(k_row_height));
}

void BothList::size_name_column() {
    auto* view = page_widget(1)->findChild<QTableView*>("FILE0");
    let_user_size_column(view, 0, "bothlist.fsl.Name", ColumnDefault::AsItIs);
}

// The table is opened, and its rows counted, once; rows are read as they come
// into view.
void BothList::read_list() {
    auto* view = page_widget(1)->findChild<QTableView*>("FILE0");
    std::unique_ptr<LazyTableModel> source;
    const std::string list_table = ":work:FILE0.DB";
    if (table_readable(list_table)) {
        if (auto t = host::Table::open(*env().paths.resolve_file(list_table)))
            source = std::make_unique<LazyTableModel>(std::move(t.value()));
    }
    QAbstractItemModel* old = view->model();
    view->setModel(new BothListModel(std::move(source), view));
    delete old;
    // The current row shows from the start, selected whole.
    if (view->model()->rowCount() > 0) view->setCurrentIndex(view->model()->index(0, 0));
}

void BothList::note_staleness() {
    stale_note_ = missing_.empty() ? host::lists_out_of_date_text(host::lists_state(env().paths))
                                   : std::string();
    if (QWidget* sub = root()->parentWidget()) {
        QString t = sub->windowTitle().section(" - out of date", 0, 0);
        if (!stale_note_.empty()) t += " - out of date";
        sub->setWindowTitle(t);
    }
}

void BothList::tables_replaced() {
    missing_.clear();
    unreadable_.clear();
    read_list();
    size_name_column();
    if (FormRecord* rec = record()) (void)rec->load();
    missing_note_ = compose_note();
    note_staleness();
    if (host().active_form() == this)
        screen().message(!missing_note_.empty() ? missing_note_ : stale_note_);
}

bool BothList::table_readable(const std::string& table) {
    const std::string name = table.substr(table.find_last_of(':') + 1);
    auto file = env().paths.resolve_file(table);
    std::error_code ec;
    if (!file || !std::filesystem::exists(*file, ec)) {
        missing_.push_back(name);
        return false;
    }
    auto t = host::Table::open(*file);
    if (!t) {
        unreadable_.push_back(name + " cannot be read (" + t.error().why + ")");
        return false;
    }
    return true;
}

std::string BothList::compose_note() const {
    std::string note;
    auto add = [&](const std::string& part, const char* sep) {
        note += (note.empty() ? "" : sep) + part;
    };
    for (size_t i = 0; i < missing_.size(); ++i) add(missing_[i], i ? " and " : "");
    if (!missing_.empty()) {
        note = "No comparison has been run yet: " + note +
               (missing_.size() > 1 ? " do not exist" : " does not exist");
    }
    for (const auto& u : unreadable_) add(u, "; ");
    return note.empty() ? note : note + ".";
}

void BothList::arrive(Event& e) {
    if (e.isPreFilter()) return;
    note_staleness();
    if (!missing_note_.empty()) screen().message(missing_note_);
}

void BothList::setFocus(Event& e) {
    if (e.isPreFilter()) return;
    maximize();
    if (missing_note_.empty() && !stale_note_.empty()) screen().message(stale_note_);
}

void BothList::stage_form(const std::string& form_to_stage) {
    host::ui::stage_form(*this, form_to_stage);
}

void BothList::printdest(const std::string& report_file_name) {
    FormPrintdestHost host(*this);
    dircomp::printdest(host, report_file_name);
}

void register_list_forms(FormRegistry& forms) {
    forms.add("bothlist.fsl", [](HostWindow& h) { return std::make_unique<BothList>(h); });
    register_outpick_form(forms);
}

}  // namespace dircomp
