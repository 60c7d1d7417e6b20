// Writes the pictures of docs/: the OUTPICK page (OUTPICK.png), a sample
// report printed to dirlist0.pdf, its first page drawn directly
// (dirlist0-page1-raster.png) and its preview window (dirlist0-preview.png).
// Usage: lists_pictures OUTDIR (run with QT_QPA_PLATFORM=offscreen).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <tuple>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include "app/app_forms.h"
#include "host/listing/env.h"
#include "host/tables/table.h"
#include "host/ui/report_registry.h"
#include "host/ui/report_view.h"
#include "lists/outpick.h"

namespace {

// A sample list: what a comparison of a photo folder with its backup leaves.
std::vector<host::Row> sample_rows() {
    std::vector<host::Row> rows;
    const char* kinds[] = {"IMG_%04d.JPG", "IMG_%04d.CR2", "notes-%02d.txt"};
    for (int i = 0; i < 70; ++i) {
        char name[64];
        // The three patterns take turns: IMG_1000.JPG, IMG_1007.CR2, notes-1014.txt. %02d is only
        // a least width, so four digits pass whole.
        std::snprintf(name, sizeof name, kinds[i % 3], 1000 + i * 7);
        char date[16], time[16];
        // Days stop at 28, so each date exists in whatever month it falls: i = 69 gives
        // 2024-10-14.
        std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i % 12, 1 + i % 28);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", 8 + i % 12, (i * 7) % 60, (i * 13) % 60);
        host::Value attrs = i % 5 == 0 ? host::Value(std::string("r")) : host::Value();
        // Sizes are whole multiples of 1024, from 12288 at i = 0 to 1024 * (2553 + 12) = 2626560
        // at i = 69.
        rows.push_back({std::string(name), double(1024 * (i * 37 % 5000 + 12)), attrs,
                        std::string(date), std::string(time)});
    }
    // The overlong name goes in as the fourth row, near the top of the list, and brings the total
    // to 71.
    rows.insert(rows.begin() + 3, host::Row{std::string("2023 holiday, the long version with a "
                                                        "name that needs squeezing.mov"),
                                            1.8e9, host::Value(), std::string("2023-08-19"),
                                            std::string("19:42:03")});
    return rows;
}

}  // namespace

// Draws the OUTPICK page first, then writes sample tables to a work folder under OUTDIR and takes
// the report from them three ways: printed to PDF, drawn as an image and shown in its preview
// window. A wrong argument count returns 2 and a failed print returns 1.
int main(int argc, char** argv) {
    // Never a real display, even where ctest's environment is not applied
    // (test discovery runs the executable bare).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // The count is taken after QApplication is built, because Qt removes the options it knows from
    // argc and argv.
    if (argc != 2) {
        std::cerr << "usage: lists_pictures OUTDIR\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    const std::filesystem::path work = out / "work";
    std::filesystem::create_directories(work);

    // The fixed date and time keep the picture from changing with the moment of the run.
    dircomp::OutpickPage page(nullptr, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    page.show();
    app.processEvents();
    page.grab().save(QString::fromStdString((out / "OUTPICK.png").string()));

    std::ignore = host::write_table(work / "DIRCOMP.DB", host::dircomp_layout(),
                                    {{std::string("/home/ann/Pictures/2024"),
                                      std::string("/media/ann/backup-drive/Pictures/2024")}});
    std::ignore = host::write_table(work / "FILE0.DB", host::file_list_layout(), sample_rows());
    host::Env env;
    env.paths = host::HostPaths(work);
    // The printer setting carries the target path, so printing writes dirlist0.pdf and needs no
    // real printer.
    env.printer = "pdf:" + (out / "dirlist0.pdf").string();
    host::ui::ReportRegistry reports;
    dircomp::register_program_reports(reports);
    if (!host::ui::report_print(env, reports, ":work:dirlist0.rsl")) {
        std::cerr << env.errors.report() << "\n";
        return 1;
    }
    auto report = reports.load(env, ":work:dirlist0.rsl");
    host::ui::report_page_image(**report, 1, 96)
        .save(QString::fromStdString((out / "dirlist0-page1-raster.png").string()));

    std::unique_ptr<host::ui::ReportWindow> window(
        host::ui::report_open(env, reports, ":work:dirlist0.rsl"));
    window->resize(1000, 760);
    window->show();
    app.processEvents();
    window->grab().save(QString::fromStdString((out / "dirlist0-preview.png").string()));
    // The tables may go only now, after the last picture of the report has been taken from them.
    std::filesystem::remove_all(work);
    return 0;
}
