// The width of a list's Name column: the user widens it by dragging the edge
// of its header, and the width is kept for that list in the host's settings
// file ([columns] in settings.ini, in inches, so that it holds at any scale).
#pragma once

#include <optional>

#include <QString>

class QTableView;

namespace host::ui {

// The width kept for `key` ("bothlist.fsl.Name"), in pixels at this screen's
// scale; none when the user has set none.
std::optional<int> kept_column_width(const QString& key);
void keep_column_width(const QString& key, int pixels);

// How the column is sized until the user drags its edge.
enum class ColumnDefault {
    AsItIs,  // the width the column has (a form's design)
    // What the view has to spare beside its other columns, as the view
    // resizes (the last column no longer takes it).
    SpareWidth
};

// Lets the user set the width of `column` of `view` by dragging its edge;
// the width is kept under `key` and used whenever the view is shown again (an
// empty key keeps nothing).
// Until then the column takes its default width. Call once the view has its
// model and its columns their widths; again after a new model.
void let_user_size_column(QTableView* view, int column, const QString& key, ColumnDefault how);

}  // namespace host::ui
