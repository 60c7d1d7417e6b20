// The comparison of two directories of N entries (default 100,000) from the
// main form's compare button, in a host window on the offscreen platform: how
// long it takes, and how often the window painted during it, beside the same
// run held on the GUI thread (the baseline: how the button ran before). The
// window paints on its own only while its event loop turns, so the longest
// gap between two turns says whether the desktop would have seen it hang.
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include "app/app_forms.h"
#include "bench_util.h"
#include "compare/compare_run.h"
#include "host/data/dircomp_pair.h"
#include "host/data/setup.h"
#include "host/ui/form.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "mainform/cmpmain.h"

namespace {

void make_dir(const bench::fs::path& dir, std::size_t n, bool second) {
    const auto marker = dir.string() + ".done";
    if (bench::fs::exists(marker)) return;
    bench::fs::remove_all(dir);
    bench::fs::create_directories(dir);
    for (std::size_t i = 0; i < n; ++i) {
        if (second && i % 10 == 0) continue;  // a tenth only in one
        char nm[32];
        std::snprintf(nm, sizeof nm, "f%07zu", i);
        int fd = ::open((dir / nm).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::close(fd);
    }
    std::ofstream(marker) << n;
}

// Counts, while on: paints of the status line, paints of any widget of the
// window, turns of the event loop, and the longest time between two turns.
class Watch : public QObject {
  public:
    Watch(QLabel* status, QWidget* host) : status_(status), host_(host) {
        qApp->installEventFilter(this);
        connect(&tick_, &QTimer::timeout, this, [this] {
            ++turns;
            longest_gap_ms = std::max(longest_gap_ms, gap_.restart());
        });
    }
    void start() {
        status_paints = paints = turns = 0;
        longest_gap_ms = 0;
        gap_.start();
        tick_.start(10);
    }
    void stop() {
        tick_.stop();
        longest_gap_ms = std::max(longest_gap_ms, gap_.elapsed());
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == status_ && e->type() == QEvent::Paint) ++status_paints;
        if (e->type() == QEvent::Paint) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w->window() == host_) ++paints;
        }
        return false;
    }
    int status_paints = 0, paints = 0, turns = 0;
    qint64 longest_gap_ms = 0;

  private:
    QLabel* status_;
    QWidget* host_;
    QTimer tick_;
    QElapsedTimer gap_;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    QApplication app(argc, argv);
    host::ui::install_font_substitutions();
    if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);

    const auto root = bench::scratch_root() / "window";
    const auto one = root / ("one-" + std::to_string(n)), two = root / ("two-" + std::to_string(n));
    make_dir(one, n, false);
    make_dir(two, n, true);
    // The working directory on disk.
    const auto work = bench::fs::temp_directory_path() / "dircomp-window-bench-work";
    bench::fs::remove_all(work);
    bench::fs::create_directories(work);

    host::Env env;
    env.paths = host::HostPaths(work);
    if (!host::setup_work_dir(env.paths) ||
        !host::write_directory_pair(env.paths, one.string(), two.string())) {
        std::fprintf(stderr, "cannot set up %s\n", work.c_str());
        return 2;
    }
    host::ui::FormRegistry forms;
    dircomp::register_program_forms(forms);
    host::ui::QtMessageBoxes boxes;
    host::ui::HostWindow window(env, boxes, forms);
    window.show();
    QElapsedTimer up;
    up.start();
    while (!window.windowHandle()->isExposed() && up.elapsed() < 5000) app.processEvents();
    auto* main = window.open_form(dircomp::k_cmpmain_path);
    if (!main) return 2;
    auto* compare = main->page_widget(1)->findChild<QPushButton*>("compare_button");
    Watch watch(window.status_label(), &window);

    std::printf("comparison of two directories of %zu entries in the window (offscreen)\n", n);
    std::printf("%-26s %9s %14s %8s %11s %15s\n", "run (best of 5)", "seconds", "status paints",
                "paints", "loop turns", "longest gap ms");
    auto report = [&](const char* name, double s) {
        std::printf("%-26s %9.3f %14d %8d %11d %15lld\n", name, s, watch.status_paints,
                    watch.paints, watch.turns, static_cast<long long>(watch.longest_gap_ms));
    };
    // Alternating, the first round warming the caches; the best of five
    // rounds of each is reported (the machine is shared).
    struct Best {
        double seconds = 1e99;
        int status_paints = 0, paints = 0, turns = 0;
        qint64 gap = 0;
    } held, off;
    auto keep = [&](Best& b, double s) {
        if (s >= b.seconds) return;
        b = {s, watch.status_paints, watch.paints, watch.turns, watch.longest_gap_ms};
    };
    for (int round = 0; round < 6; ++round) {
        // Baseline: the run on the GUI thread, as the button ran it before.
        main->action(host::ui::Action::DataBeginEdit);
        watch.start();
        const double h = bench::seconds_of([&] {
            struct Page : dircomp::PageRecord {
                host::ui::Form* f;
                void dataendedit() override { f->action(host::ui::Action::DataEndEdit); }
            } page;
            page.f = main;
            dircomp::PageFields fields{
                one.string(), two.string(), {"Name", "Size", "", "Date", "Time"}, "No"};
            dircomp::compare_run(env, window.screen(), page, fields);
        });
        watch.stop();
        if (round) keep(held, h);

        main->action(host::ui::Action::DataBeginEdit);
        watch.start();
        const double o = bench::seconds_of([&] { compare->click(); });
        watch.stop();
        if (round) keep(off, o);
    }
    for (auto [name, b] :
         {std::pair{"held on the GUI thread", held}, {"off the GUI thread", off}}) {
        watch.status_paints = b.status_paints;
        watch.paints = b.paints;
        watch.turns = b.turns;
        watch.longest_gap_ms = b.gap;
        report(name, b.seconds);
    }
    const double ratio = off.seconds / held.seconds;
    std::printf("time ratio (off / held): %.3f\n", ratio);
    return 0;
}
