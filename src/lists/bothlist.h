// The list form bothlist: the entries of FILE0.DB (found in both directories)
// under the directory pair of DIRCOMP.DB, with its five buttons, the form-level
// setFocus and the procedures stage_form and printdest.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QFont>
#include <QRect>

#include "host/ui/form.h"

namespace host::ui {
class FormRegistry;
class HostWindow;
class LazyTableModel;
}  // namespace host::ui

namespace dircomp {

inline constexpr const char* k_bothlist_path = ":work:bothlist.fsl";
inline constexpr const char* k_dirlist0_path = ":work:dirlist0.rsl";

// The model of the table frame FILE0: the five columns of the file-list layout
// (found by name), Size as a whole number, the rest as stored. Without a
// table it has the header and no rows.
class BothListModel : public QAbstractTableModel {
  public:
    BothListModel(std::unique_ptr<host::ui::LazyTableModel> source, QObject* parent = nullptr);
    ~BothListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // The rows as read from FILE0.DB, nullptr when there was no table.
    const host::ui::LazyTableModel* source() const { return source_.get(); }
    // A value as the frame shows it: "Integer" format (a whole number, no
    // decimal places, no separators) when `whole_number`, else as stored.
    static QString cell_text(const host::Value& v, bool whole_number);

  private:
    static int field_index(const host::Layout& layout, const char* name);
    std::unique_ptr<host::ui::LazyTableModel> source_;
    int fields_[5];
};

// How the frame draws a cell whose box is `cell`: the text, whole or cut with
// "…" at the field's edge, its face and its box. A Size takes the column's
// width less a pixel each side and, when its digits do not fit, a smaller
// face (down to 7 point), so that sizes up to 13 digits (10 TB) show whole.
struct CellLayout {
    QString text;
    QFont font;
    QRect box;
};
CellLayout cell_layout(const QRect& cell, int column, const QString& text, const QFont& font);

class BothList : public host::ui::Form {
  public:
    explicit BothList(host::ui::HostWindow& host);

    // Only when tables are missing: says so on the status line.
    void arrive(host::ui::Event& e) override;
    // Maximizes the form when the form itself gets the focus; lists that do
    // not answer the pair shown say so on the status line.
    void setFocus(host::ui::Event& e) override;
    // Reads FILE0.DB and the pair again after a comparison run.
    void tables_replaced() override;

    void stage_form(const std::string& form_to_stage);
    void printdest(const std::string& report_file_name);

    // What the status line says when the form opens over missing or unreadable
    // tables; empty when both tables were read.
    const std::string& missing_note() const { return missing_note_; }
    // Why the list does not answer the pair shown (lists_out_of_date_text);
    // empty when it does.
    const std::string& stale_note() const { return stale_note_; }

  private:
    void build_table_frame(QWidget* page);
    // False, noting why, when the table does not exist or cannot be read.
    bool table_readable(const std::string& table);
    std::string compose_note() const;
    // The model of the frame on FILE0.DB as it stands.
    void read_list();
    // The Name column as wide as the user made it (the design's width until then).
    void size_name_column();
    void note_staleness();

    std::vector<std::string> missing_, unreadable_;
    std::string missing_note_;
    std::string stale_note_;
};

// Adds bothlist.fsl and the dialog OUTPICK.FSL to the forms the program carries.
void register_list_forms(host::ui::FormRegistry& forms);

}  // namespace dircomp
