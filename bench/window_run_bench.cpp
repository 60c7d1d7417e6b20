// The comparison of two directories of N entries a side (default 100,000) from
// the main form's compare button, in a host window on the offscreen platform,
// timed as the user sees it: from the click on the button to the paint of the
// cleared status line. Beside it, in turn round after round: the same run held
// on the GUI thread (how the button ran before it moved off it), and the same
// comparison as a `dircomp compare` process (the command line's yardstick).
// The window paints on its own only while its event loop turns, so the
// longest gap between two turns says whether the desktop would have seen it
// hang.
//
//   window_run_bench [N] [--runs=R] [--dircomp=EXE] [--before=BENCH]
//
// --before runs another build of this benchmark (built from older code) as a
// child process in turn with this one as a child, each child timing one click
// after a warming one. The fixture is the comparison benchmark's pair, on
// tmpfs; the working directories and the command line's output are on disk
// (DIRCOMP_BENCH_DISK_DIR, default /var/tmp/dircomp-bench).
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include "app/app_forms.h"
#include "bench_util.h"
#include "compare/compare_run.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/ui/form.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "mainform/cmpmain.h"
#include "process_mode.h"
#include "process_runs.h"

namespace {

// Counts, while on: paints of the status line (with the time and the text of
// each), paints of any widget of the window, turns of the event loop, and the
// longest time between two turns.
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
        timeline.clear();
        clock_.start();
        gap_.start();
        tick_.start(10);
    }
    void stop() {
        tick_.stop();
        longest_gap_ms = std::max(longest_gap_ms, gap_.elapsed());
    }
    double now() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }
    // The time of the first paint of an empty status line after one that
    // showed a text, or a negative number while there is none.
    double cleared() const {
        bool shown = false;
        for (const auto& [t, text] : timeline) {
            if (!text.isEmpty()) shown = true;
            if (shown && text.isEmpty()) return t;
        }
        return -1;
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint) return false;
        if (o == status_) {
            ++status_paints;
            if (timeline.empty() || timeline.back().second != status_->text())
                timeline.emplace_back(now(), status_->text());
        }
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->window() == host_) ++paints;
        return false;
    }
    int status_paints = 0, paints = 0, turns = 0;
    qint64 longest_gap_ms = 0;
    std::vector<std::pair<double, QString>> timeline;

  private:
    QLabel* status_;
    QWidget* host_;
    QTimer tick_;
    QElapsedTimer gap_;
    QElapsedTimer clock_;
};

// A click as the mouse makes it: press and release in the button's middle.
// The button's method runs within the release, with the event loop turning.
void click(QWidget* button) {
    const QPointF at(button->width() / 2.0, button->height() / 2.0);
    const QPointF global = button->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QApplication::sendEvent(button, &release);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct Round {
    double cleared = 0;   // click to the paint of the cleared status line
    double returned = 0;  // click to the button's method returning
    int status_paints = 0, paints = 0, turns = 0;
    qint64 gap = 0;
    std::vector<std::pair<double, QString>> timeline;
};

std::string option(int argc, char** argv, const std::string& name) {
    for (int i = 1; i < argc; ++i)
        if (std::string a = argv[i]; a.starts_with(name + "=")) return a.substr(name.size() + 1);
    return {};
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == name) return true;
    return false;
}

// Two children, this build and the one before, in turn: each times one click
// after a warming one and prints it ("cleared SECONDS").
int run_against(const std::string& self, const std::string& before, std::size_t n, int runs) {
    auto one = [&](const std::string& exe, const char* tag) {
        const auto out = bench::fs::temp_directory_path() /
                         ("dircomp-window-bench-" + std::string(tag) + ".out");
        bench::run_process({exe, std::to_string(n), "--child", std::string("--tag=") + tag},
                           out.string());
        std::ifstream in(out);
        std::string word;
        double s = -1;
        while (in >> word)
            if (word == "cleared") in >> s;
        return s;
    };
    std::vector<double> mine, theirs;
    for (int r = 0; r < runs; ++r) {
        mine.push_back(one(self, "this"));
        theirs.push_back(one(before, "before"));
    }
    if (std::count(mine.begin(), mine.end(), -1.0) ||
        std::count(theirs.begin(), theirs.end(), -1.0)) {
        std::fprintf(stderr, "a child did not report its time\n");
        return 2;
    }
    std::printf("click to cleared status line, %zu entries a side (medians of %d children)\n", n,
                runs);
    std::printf("%-24s %9.3f s\n%-24s %9.3f s\nratio (this / before): %.3f\n", "this build",
                median(mine), "the build before", median(theirs), median(mine) / median(theirs));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n =
        argc > 1 && argv[1][0] != '-' ? std::strtoul(argv[1], nullptr, 10) : 100000;
    const bool child = flag(argc, argv, "--child");
    const std::string runs_text = option(argc, argv, "--runs");
    const int runs = child ? 1 : runs_text.empty() ? 7 : std::max(1, std::atoi(runs_text.c_str()));
    const std::string before = option(argc, argv, "--before");
    const std::string self = bench::fs::canonical("/proc/self/exe").string();
    if (!before.empty()) return run_against(self, before, n, runs);
    std::string dircomp = option(argc, argv, "--dircomp");
    if (dircomp.empty() && !child)
        dircomp = (bench::fs::path(self).parent_path().parent_path() / "src/app/dircomp").string();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    host::ui::install_font_substitutions();
    if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);

    const auto pair = bench::scratch_root() / ("pair-" + std::to_string(n));
    const auto one = pair / "one", two = pair / "two";
    bench::make_pair(one, two, n);
    // The working directories and the command line's output on disk.
    const char* disk_env = std::getenv("DIRCOMP_BENCH_DISK_DIR");
    const bench::fs::path disk = disk_env && *disk_env ? bench::fs::path(disk_env)
                                                       : bench::fs::path("/var/tmp/dircomp-bench");
    const std::string tag = child ? option(argc, argv, "--tag") : std::string("main");
    const auto work = disk / ("window-work-" + tag);
    const auto cli_work = disk / "window-cli-work";
    for (const auto& w : {work, cli_work}) {
        bench::fs::remove_all(w);
        bench::fs::create_directories(w);
    }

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

    // One click, timed to the paint of the cleared status line.
    auto click_round = [&] {
        main->action(host::ui::Action::DataBeginEdit);
        app.processEvents();
        watch.start();
        click(compare);
        Round r;
        r.returned = watch.now();
        QElapsedTimer wait;
        wait.start();
        while (watch.cleared() < 0 && wait.elapsed() < 10000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 10);
        watch.stop();
        r.cleared = watch.cleared();
        r.status_paints = watch.status_paints;
        r.paints = watch.paints;
        r.turns = watch.turns;
        r.gap = watch.longest_gap_ms;
        r.timeline = watch.timeline;
        return r;
    };
    if (child) {
        click_round();  // warms the caches
        const Round r = click_round();
        std::printf("cleared %.6f\n", r.cleared);
        return r.cleared < 0 ? 2 : 0;
    }

    // The run on the GUI thread, as the button ran it before.
    auto held_round = [&] {
        main->action(host::ui::Action::DataBeginEdit);
        app.processEvents();
        watch.start();
        struct Page : dircomp::PageRecord {
            host::ui::Form* f;
            void dataendedit() override { f->action(host::ui::Action::DataEndEdit); }
        } page;
        page.f = main;
        dircomp::PageFields fields{
            one.string(), two.string(), {"Name", "Size", "", "Date", "Time"}, "No"};
        dircomp::compare_run(env, window.screen(), page, fields);
        Round r;
        r.returned = r.cleared = watch.now();
        watch.stop();
        r.status_paints = watch.status_paints;
        r.paints = watch.paints;
        r.turns = watch.turns;
        r.gap = watch.longest_gap_ms;
        return r;
    };
    const auto cli_out = disk / "window-cli.out";
    auto cli_round = [&] {
        return bench::run_process(
            {dircomp, "--work", cli_work.string(), "compare", one.string(), two.string()},
            cli_out.string());
    };

    // In turn, the first round warming the caches; medians of the rounds.
    std::vector<Round> clicks, helds;
    std::vector<double> cli;
    int cli_status = 0;
    for (int round = -1; round < runs; ++round) {
        Round c = click_round();
        Round h = held_round();
        const bench::ChildRun p = cli_round();
        if (round < 0) continue;
        clicks.push_back(std::move(c));
        helds.push_back(std::move(h));
        cli.push_back(p.seconds);
        cli_status = p.status;
    }
    if (std::any_of(clicks.begin(), clicks.end(), [](const Round& r) { return r.cleared < 0; })) {
        std::fprintf(stderr, "the status line was not cleared after a click\n");
        return 2;
    }
    // The round of the median time stands for its kind in the counts.
    auto middle = [](std::vector<Round> rs) {
        std::sort(rs.begin(), rs.end(),
                  [](const Round& a, const Round& b) { return a.cleared < b.cleared; });
        return rs[rs.size() / 2];
    };
    const Round c = middle(clicks), h = middle(helds);
    std::vector<double> click_times;
    for (const auto& r : clicks) click_times.push_back(r.cleared);
    const double cli_median = median(cli);

    std::printf(
        "comparison of two directories of %zu entries a side in the window (offscreen), "
        "medians of %d rounds\n",
        n, runs);
    std::printf("%-40s %9s %14s %8s %11s %15s\n", "run", "seconds", "status paints", "paints",
                "loop turns", "longest gap ms");
    auto row = [&](const char* name, double s, const Round& r) {
        std::printf("%-40s %9.3f %14d %8d %11d %15lld\n", name, s, r.status_paints, r.paints,
                    r.turns, static_cast<long long>(r.gap));
    };
    row("click to cleared status line", median(click_times), c);
    std::printf("%-40s %9.3f\n", "  of which after the method returned",
                std::max(0.0, c.cleared - c.returned));
    row("held on the GUI thread (before)", h.cleared, h);
    std::printf("%-40s %9.3f   (exit status %d, output on disk)\n", "dircomp compare (process)",
                cli_median, cli_status);
    std::printf("ratios: click / held %.3f, click / command line %.3f\n",
                median(click_times) / h.cleared, median(click_times) / cli_median);
    std::printf("fastest and slowest click: %.3f, %.3f\n",
                *std::min_element(click_times.begin(), click_times.end()),
                *std::max_element(click_times.begin(), click_times.end()));
    std::printf("\nthe status line in the median click (seconds from the click):\n");
    bool shown = false;  // from the first text on (the Stop button's arrival repaints it first)
    for (const auto& [t, text] : c.timeline) {
        shown = shown || !text.isEmpty();
        if (shown) std::printf("  %7.3f  %s\n", t, text.isEmpty() ? "(cleared)" : qPrintable(text));
    }
    return 0;
}
