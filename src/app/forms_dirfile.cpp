// dirfile1.fsl and dirfile2.fsl: the entries found only in directory one
// (FILES1.DB) or only in directory two (FILES2.DB), under the directory pair
// of DIRCOMP.DB, read lazily, with the record count and a close button.
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "app_forms.h"
#include "host/data/dircomp_pair.h"
#include "host/data/env.h"
#include "host/data/match_keys.h"
#include "host/data/table.h"
#include "host/data/text.h"
#include "host/ui/form.h"
#include "host/ui/form_objects.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/table_model.h"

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
    // The number becomes part of the form's name, 1 giving dirfile1.fsl, so it has to agree with
    // the name under which register_dirfile_forms adds the form.
    DirFileForm(HostWindow& host, int which)
        : Form(host, "dirfile" + std::to_string(which) + ".fsl") {
        const std::string table = which == 1 ? ":work:FILES1.DB" : ":work:FILES2.DB";
        QWidget* p = add_page(6.656, 4.188, dark_cyan(), true);
        // The grid has three columns and five rows: the title in row 0, the two directories in
        // rows 1 and 2, the list in row 3, and the count and the button sharing row 4.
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

        const auto pair = read_pair();
        for (int i = 0; i < 2; ++i) {
            auto* l = new QLabel(i == 0 ? "Directory 1:" : "Directory 2:", p);
            l->setFont(host_font("Arial", 12, true));
            l->setStyleSheet("color: black;");
            grid->addWidget(l, 1 + i, 0);
            auto* v = new QLabel(pair[i], p);
            v->setObjectName(i == 0 ? "Directory_one" : "Directory_two");
            v->setFont(host_font("Arial", 11, false));
            v->setStyleSheet("background: white; color: black; padding: 0 2px;");
            v->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(v, 1 + i, 1, 1, 2);
        }

        auto* view = new QTableView(p);
        view->setObjectName(which == 1 ? "FILES1" : "FILES2");
        view->setAccessibleName(title->text());
        grid->addWidget(view, 3, 0, 1, 3);
        // Row 3 and column 1 alone stretch, so a larger window gives its extra height to the list
        // and not to the labels.
        grid->setRowStretch(3, 1);
        grid->setColumnStretch(1, 1);

        auto* count = new QLabel(p);
        count->setObjectName("row_count");
        count->setFont(host_font("Arial", 10, true));
        count->setStyleSheet("color: white;");
        grid->addWidget(count, 4, 0, 1, 2);

        auto file = env().paths.resolve_file(table);
        // A path that does not resolve is turned into an empty error, so that it and a failed open
        // end in the same branch below.
        auto t = file ? host::Table::open(*file) : host::Result<host::Table>(host::Error{});
        if (t) {
            // The table moves into the model here; from now on it is reached through the model,
            // and t must not be used again.
            auto* model = new LazyTableModel(std::move(t.value()), view);
            configure_lazy_view(view, model);
            // The Name column: a long relative name shows its end; the fields
            // that loose matching adds are the run's, not the list's.
            const auto& fields = model->layout();
            // The index c serves both as field number in the model's layout and as column number
            // in the view. Hiding a column leaves the numbers of the others unchanged.
            for (std::size_t c = 0; c < fields.size(); ++c) {
                if (host::iequals(fields[c].name, "Name"))
                    view->setItemDelegateForColumn(static_cast<int>(c),
                                                   new PathElideDelegate(view));
                if (host::iequals(fields[c].name, host::k_name_key_field) ||
                    host::iequals(fields[c].name, host::k_moment_field))
                    view->setColumnHidden(static_cast<int>(c), true);
            }
            count->setText(record_count_text(model->row_count()));
        } else {
            // Six characters are the length of the ":work:" prefix, so ":work:FILES1.DB" is shown
            // as "FILES1.DB".
            count->setText("No comparison has been run yet: " +
                           QString::fromStdString(table.substr(6)) + " does not exist.");
        }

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

  private:
    // Gives the texts in the order the labels use them, directory one first. When the pair cannot
    // be read both are empty, and the form shows blank labels instead of failing.
    std::array<QString, 2> read_pair() {
        auto pair = host::read_directory_pair(env().paths);
        if (!pair) return {};
        return {value_text(pair->one), value_text(pair->two)};
    }
};

}  // namespace

void register_dirfile_forms(FormRegistry& forms) {
    forms.add("dirfile1.fsl", [](HostWindow& h) { return std::make_unique<DirFileForm>(h, 1); });
    forms.add("dirfile2.fsl", [](HostWindow& h) { return std::make_unique<DirFileForm>(h, 2); });
}

}  // namespace dircomp
