// The reports the program carries, keyed by file name whatever its letter case
// ("dirlist0.rsl"), and the host's report operations on a path: print and open.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/result.h"
#include "report.h"
#include "report_print.h"

class QWidget;

namespace host {
struct Env;
}

namespace host::ui {

class ReportWindow;

class ReportRegistry {
  public:
    // Opens the report on the tables of env's working directory.
    using Factory = std::function<host::Result<std::unique_ptr<Report>>(host::Env&)>;

    // A second add under the same name replaces the first.
    void add(std::string file_name, Factory make);
    // The factory for the file name of `path` (the part after the last '\', '/'
    // or ':'), or nullptr when the program carries no such report.
    const Factory* find(std::string_view path) const;
    // The file names, as added.
    std::vector<std::string> names() const;
    // The name the report the path names was added under ("" when none).
    std::string name_of(std::string_view path) const;

    // The report the path names, opened; fails, naming the path, when the
    // program carries none, or with the report's own error.
    host::Result<std::unique_ptr<Report>> load(host::Env& env, std::string_view path) const;

  private:
    struct Entry {
        std::string name;
        Factory make;
    };
    std::vector<Entry> reports_;
};

// report print: true only when the report has gone out (env.printer says
// where); false with env.errors set otherwise.
bool report_print(host::Env& env, const ReportRegistry& reports, std::string_view path,
                  const PrintProgress& progress = {});

// report open: the report's window (not shown yet), owned by `parent` when one
// is given. nullptr when the report cannot be opened, with env.errors set and
// the reason in *error when `error` is given.
ReportWindow* report_open(host::Env& env, const ReportRegistry& reports, std::string_view path,
                          QWidget* parent = nullptr, std::string* error = nullptr);

}  // namespace host::ui
