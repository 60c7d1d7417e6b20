// dirfile1.fsl and dirfile2.fsl: the entries found only in directory one
// (FILES1.DB) or only in directory two (FILES2.DB), under the directory pair
// of DIRCOMP.DB, read lazily, with the record count and a close button.
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "app_forms.h"
#include "host/listing/env.h"
#include "host/listing/match_keys.h"
#include "host/os/text.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/fields.h"
#include "host/tables/table.h"
#include "host/ui/column_width.h"
#include "host/ui/form.h"
#include "host/ui/form_objects.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/table_model.h"
#include "host_lists.h"

namespace dircomp {

namespace {

using namespace host::ui;

// Shows one of two result tables in a form that a single class builds for both, the number given
// to the constructor choosing the table, the title and the object names. The constructor does all
// the work: it lays out the grid, fills in the directory pair, then opens the table and hands it
// to a lazy model that feeds the view. When the table cannot be had, the form still opens, with a
// view that has no model and a message in place of the count.
QString value_text(const host::Value& v) { return LazyTableModel::display(v); }

class DirFileForm : public Form {
  public:
    DirFileForm(HostWindow& host, int which)
        : Form(host, "dirfile" + std::to_string(which) + ".fsl") {
        table_ = which == 1 ? ":work:FILES1.DB" : ":work:FILES2.DB";
        QWidget* p = add_page(6.656, 4.188, dark_cyan(), true);
        auto* grid = new QGridLayout(p);
        grid->setContentsMargins(px_x(0.104), px_y(0.073), px_x(0.104), px_y(0.073));
        grid->setHorizontalSpacing(px_x(0.1));
        grid->setVerticalSpacing(px_y(0.06));

        auto* title = new QLabel(which == 1 ? "Records Contained Only in Directory 1"
                                            : "Records Contained Only in Directory 2",
                                 p);
        title->setObjectName("title");
        title->setFont(host_font("Arial", 14, true));
        title->setAlignment(Qt::AlignCenter);
        title->setAutoFillBackground(true);
        title->setStyleSheet("background: white; color: black;");
        grid->addWidget(title, 0, 0, 1, 3);

        for (int i = 0; i < 2; ++i) {
            auto* l = new QLabel(i == 0 ? "Directory 1:" : "Directory 2:", p);
            l->setFont(host_font("Arial", 12, true));
            l->setStyleSheet("color: black;");
            grid->addWidget(l, 1 + i, 0);
            auto* v = new QLabel(p);
            v->setObjectName(i == 0 ? "Directory_one" : "Directory_two");
            v->setFont(host_font("Arial", 11, false));
            v->setStyleSheet("background: white; color: black; padding: 0 2px;");
            v->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(v, 1 + i, 1, 1, 2);
            pair_[i] = v;
        }

        view_ = new QTableView(p);
        view_->setObjectName(which == 1 ? "FILES1" : "FILES2");
        view_->setAccessibleName(title->text());
        grid->addWidget(view_, 3, 0, 1, 3);
        // The host's copy commands act on the entries only in directory one.
        if (which == 1) install_only_one_actions(host, view_);
        grid->setRowStretch(3, 1);
        grid->setColumnStretch(1, 1);

        count_ = new QLabel(p);
        count_->setObjectName("row_count");
        count_->setFont(host_font("Arial", 10, true));
        count_->setStyleSheet("color: white;");
        count_->setWordWrap(true);
        grid->addWidget(count_, 4, 0, 1, 2);
        read_tables();

        auto* close_button = new QPushButton("Close", p);
        close_button->setObjectName("Close");
        close_button->setFont(host_font("Arial", 10, true));
        close_button->setMinimumSize(inch_size(1.125, 0.313));
        grid->addWidget(close_button, 4, 2, Qt::AlignRight);
        on_pushButton(close_button, [this](Event&) { close(); });
    }

    // A list fills the host window whenever it gets the focus.
    void setFocus(Event& e) override {
        if (!e.isPreFilter()) maximize();
    }

    // A comparison run has ended meanwhile: the list and the pair are read again.
    void tables_replaced() override { read_tables(); }

  private:
    // The pair, the table and its record count as they stand; lists that do
    // not answer the pair say so under the table.
    void read_tables() {
        auto pair = host::read_directory_pair(env().paths);
        pair_[0]->setText(pair ? value_text(pair->one) : QString());
        pair_[1]->setText(pair ? value_text(pair->two) : QString());
        auto file = env().paths.resolve_file(table_);
        auto t = file ? host::Table::open(*file) : host::Result<host::Table>(host::Error{});
        QAbstractItemModel* old = view_->model();
        if (!t) {
            view_->setModel(nullptr);
            delete old;
            count_->setText("No comparison has been run yet: " +
                            QString::fromStdString(table_.substr(6)) + " does not exist.");
            return;
        }
        auto* model = new LazyTableModel(std::move(t.value()), view_);
        configure_lazy_view(view_, model);
        delete old;
        // The Name column: a long relative name shows its end; the fields
        // that loose matching adds are the run's, not the list's.
        const auto& fields = model->layout();
        for (std::size_t c = 0; c < fields.size(); ++c) {
            const int col = static_cast<int>(c);
            view_->setItemDelegateForColumn(col, nullptr);
            view_->setColumnHidden(col, false);
            if (host::iequals(fields[c].name, "Name"))
                view_->setItemDelegateForColumn(col, new PathElideDelegate(view_));
            if (const host::FieldInfo* f = host::find_field(fields[c].name);
                f && f->role == host::FieldRole::Match)
                view_->setColumnHidden(col, true);
        }
        // Name takes the width the other columns leave, or what the user
        // made it.
        for (std::size_t c = 0; c < fields.size(); ++c)
            if (host::iequals(fields[c].name, "Name"))
                let_user_size_column(view_, static_cast<int>(c),
                                     QString::fromStdString(name() + ".Name"),
                                     ColumnDefault::SpareWidth);
        QString text = record_count_text(model->row_count());
        const std::string stale = host::lists_out_of_date_text(host::lists_state(env().paths));
        if (!stale.empty()) text += "  " + QString::fromStdString(stale);
        count_->setText(text);
    }

    std::string table_;
    QLabel* pair_[2] = {};
    QTableView* view_ = nullptr;
    QLabel* count_ = nullptr;
};

}  // namespace

void register_dirfile_forms(FormRegistry& forms) {
    forms.add("dirfile1.fsl", [](HostWindow& h) { return std::make_unique<DirFileForm>(h, 1); });
    forms.add("dirfile2.fsl", [](HostWindow& h) { return std::make_unique<DirFileForm>(h, 2); });
}

}  // namespace dircomp
