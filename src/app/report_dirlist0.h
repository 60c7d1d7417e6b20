// The report dirlist0.rsl: the printed form of the both-directories list
// (FILE0.DB under the directory pair of DIRCOMP.DB). The host's report runtime
// prints it, writes it to a PDF file or shows it in a preview window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDate>
#include <QPageSize>
#include <QString>

#include "host/listing/env.h"
#include "host/os/result.h"
#include "host/tables/table.h"
#include "host/ui/report.h"

class QPainter;

namespace host::ui {
class ReportRegistry;
}

namespace dircomp {

inline constexpr const char* k_dirlist0_file = "dirlist0.rsl";
inline constexpr const char* k_dirlist0_title = "Records Contained in Both Directories";

// The report's data, opened from the working directory. Only the directory
// pair and the row count are read when it loads; rows are read a page at a
// time, so a report of any length opens at once.
class Dirlist0Report : public host::ui::Report {
  public:
    // Opens :work:file0.db and :work:dircomp.db (whatever their letter case).
    // Fails, naming the table, when either is missing or is not a table. A
    // DIRCOMP.DB without a record gives a blank directory pair.
    static host::Result<Dirlist0Report> load(const host::HostPaths& paths,
                                             QDate printed_on = QDate::currentDate(),
                                             const QPageSize& page_size = default_page_size());

    // Letter where the system's locale measures in US units, A4 elsewhere.
    static QPageSize default_page_size();

    QString title() const override { return QString::fromUtf8(k_dirlist0_title); }
    QString doc_name() const override { return QStringLiteral("dirlist0"); }
    QPageSize page_size() const override { return page_size_; }

    const QString& directory_one() const { return directory_one_; }
    const QString& directory_two() const { return directory_two_; }
    // Why the list does not answer the pair printed (lists_out_of_date_text),
    // in every page's footer; empty when it does.
    const QString& stale_note() const { return stale_note_; }
    std::int64_t row_count() const override { return row_count_; }
    QDate printed_on() const { return printed_on_; }

    // Rows are a fixed height, so every page but the last holds this many and
    // the page count follows from the row count. An empty table has one page.
    int rows_per_page() const { return rows_per_page_; }
    int page_count() const override;

    // The rows of page `page` (1-based), in table order.
    host::Result<std::vector<host::Row>> page_rows(int page) override;
    // Reads the table once, in order. Pages beyond page_count() are never handed.
    host::Status for_each_page(
        const std::function<bool(int page, const std::vector<host::Row>&)>& f) override;

    void paint_page(QPainter& p, int page, const std::vector<host::Row>& rows,
                    const QString& note = {}) const override;

    // The text of a cell as the report prints it: Size as a whole number,
    // the other fields as stored, blank as nothing.
    static QString cell_text(const host::Value& v, bool whole_number);

  private:
    Dirlist0Report(host::Table file0, const QPageSize& page_size);

    host::Table file0_;
    int columns_[5] = {-1, -1, -1, -1, -1};  // Name, Size, Attributes, Date, Time in file0_
    QString directory_one_;
    QString directory_two_;
    QString stale_note_;
    std::int64_t row_count_ = 0;
    QDate printed_on_;
    QPageSize page_size_;
    int rows_per_page_ = 1;
};

// Adds dirlist0.rsl to the reports the program carries.
void register_dirlist0_report(host::ui::ReportRegistry& reports);

}  // namespace dircomp
