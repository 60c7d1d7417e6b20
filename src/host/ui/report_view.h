// report open: the preview of a report, the pages one below the other on a
// grey ground, with both scroll bars. Only the pages in view are read and
// painted, so the first page of a long report shows at once.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QAbstractScrollArea>
#include <QWidget>

#include "report.h"

namespace host::ui {

// Ctrl+wheel and Ctrl +, -, 0 zoom; Home and End go to the first and last page.
class ReportView : public QAbstractScrollArea {
  public:
    explicit ReportView(std::unique_ptr<Report> report, QWidget* parent = nullptr);

    Report& report() { return *report_; }
    double zoom() const { return zoom_; }
    void set_zoom(double zoom);
    // Scrolls so that page `page` (1-based) starts at the top of the view.
    void show_page(int page);
    // Every page painted so far, in order, once per paint (for tests and
    // diagnostics: what the preview has had to lay out).
    const std::vector<int>& painted_pages() const { return painted_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    QSize page_pixels() const;
    int page_stride() const;  // page height plus the gap below it
    void update_scroll_bars();
    const std::vector<host::Row>* rows_for(int page, QString& note);

    std::unique_ptr<Report> report_;
    double zoom_ = 1.0;
    std::map<int, std::vector<host::Row>> cache_;  // a few recent pages
    std::vector<int> painted_;
};

// The report window: the preview under the report's title, a plain widget
// that the caller puts in the host window (maximized) and that closes when
// the user closes it. Its objectName is the report's document name.
class ReportWindow : public QWidget {
  public:
    explicit ReportWindow(std::unique_ptr<Report> report, QWidget* parent = nullptr);
    ReportView* view() const { return view_; }

  private:
    ReportView* view_;
};

}  // namespace host::ui
