// A list's Name column, as wide as the user made it.
#include "column_width.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QSettings>
#include <QTableView>

#include "comparison_settings.h"
#include "geometry.h"

namespace host::ui {

namespace {

constexpr const char* k_group = "columns";
// Narrower than this a column is not kept: its text would not show at all.
constexpr double k_least_inches = 0.3;

// Follows the view: sizes the column as it should be, and keeps what the user
// drags it to.
class ColumnSizer : public QObject {
  public:
    ColumnSizer(QTableView* view, int column, QString key, ColumnDefault how)
        : QObject(view), view_(view), column_(column), key_(std::move(key)), how_(how) {
        setObjectName("column_sizer_" + key_);
        viewport_ = view->viewport();
        viewport_->installEventFilter(this);
        attach();
    }
    // A new model: its header starts over.
    void attach() {
        QHeaderView* h = view_->horizontalHeader();
        if (header_ == h && model_ == view_->model()) {
            apply();
            return;
        }
        if (header_) disconnect(header_, nullptr, this, nullptr);
        if (header_viewport_) header_viewport_->removeEventFilter(this);
        header_ = h;
        header_viewport_ = h->viewport();
        header_viewport_->installEventFilter(this);
        model_ = view_->model();
        connect(h, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
            if (section != column_ || sizing_ || !dragging() || key_.isEmpty()) return;
            keep_column_width(key_, size);
        });
        apply();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        // By the pointers kept: the view may be half taken down meanwhile.
        if (watched == viewport_ && e->type() == QEvent::Resize) apply();
        if (watched == header_viewport_) {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)
                pressed_ = true;
            else if (e->type() == QEvent::MouseButtonRelease)
                pressed_ = false;
        }
        return QObject::eventFilter(watched, e);
    }

  private:
    // A resize that the user makes with the mouse on the header (dragging the
    // edge, or a double click on it), not one that the view makes (a new
    // model, a stretching section).
    bool dragging() const { return pressed_; }
    void apply() {
        QHeaderView* h = view_->horizontalHeader();
        if (!view_->model() || column_ >= view_->model()->columnCount()) return;
        sizing_ = true;
        h->setSectionResizeMode(column_, QHeaderView::Interactive);
        if (!initial_) initial_ = h->sectionSize(column_);
        int width = *initial_;
        if (auto kept = key_.isEmpty() ? std::nullopt : kept_column_width(key_)) {
            width = *kept;
        } else if (how_ == ColumnDefault::SpareWidth) {
            h->setStretchLastSection(false);
            int others = 0;
            for (int c = 0; c < h->count(); ++c)
                if (c != column_ && !h->isSectionHidden(c)) others += h->sectionSize(c);
            width = std::max(*initial_, view_->viewport()->width() - others);
        }
        h->resizeSection(column_, width);
        sizing_ = false;
    }

    QTableView* view_;
    int column_;
    QString key_;
    ColumnDefault how_;
    QPointer<QWidget> viewport_;
    QPointer<QHeaderView> header_;
    QPointer<QWidget> header_viewport_;
    QPointer<QAbstractItemModel> model_;
    std::optional<int> initial_;
    bool sizing_ = false;
    bool pressed_ = false;
};

}  // namespace

std::optional<int> kept_column_width(const QString& key) {
    QSettings q(comparison_settings_file(), QSettings::IniFormat);
    q.beginGroup(k_group);
    bool ok = false;
    const double inches = q.value(key).toDouble(&ok);
    if (!ok || !std::isfinite(inches) || inches < k_least_inches || inches > 100)
        return std::nullopt;
    return px_x(inches);
}

void keep_column_width(const QString& key, int pixels) {
    QSettings q(comparison_settings_file(), QSettings::IniFormat);
    q.beginGroup(k_group);
    const double inches = std::round(pixels / logical_dpi_x() * 1000) / 1000;
    q.setValue(key, std::max(inches, k_least_inches));
    q.sync();
}

void let_user_size_column(QTableView* view, int column, const QString& key, ColumnDefault how) {
    const QString name = "column_sizer_" + key;
    if (auto* s = view->findChild<ColumnSizer*>(name, Qt::FindDirectChildrenOnly)) {
        s->attach();
        return;
    }
    new ColumnSizer(view, column, key, how);
}

}  // namespace host::ui
