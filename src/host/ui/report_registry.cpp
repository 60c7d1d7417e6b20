// The registry of reports and the report operations.
#include "report_registry.h"

#include "form_registry.h"
#include "host/listing/env.h"
#include "host/tables/paths.h"
#include "report_view.h"

namespace host::ui {

// Keeps the reports in a plain list searched by file name without regard to case, and builds the
// print and open operations on it. Both go through load, which finds the factory and runs it on
// env, so each call gets a freshly opened report. Their failures end up in env.errors, and the
// caller sees only false or nullptr.
void ReportRegistry::add(std::string file_name, Factory make) {
    for (auto& e : reports_)
        if (host::iequals(e.name, file_name)) {
            // Replacing in place keeps the entry's position in names() but takes the new spelling.
            e = Entry{std::move(file_name), std::move(make)};
            return;
        }
    reports_.push_back(Entry{std::move(file_name), std::move(make)});
}

// The pointer leads into reports_, so it must not be kept across a later add, which may move or
// replace the entry.
const ReportRegistry::Factory* ReportRegistry::find(std::string_view path) const {
    const std::string name = FormRegistry::file_name_of(path);
    for (const auto& e : reports_)
        if (host::iequals(e.name, name)) return &e.make;
    return nullptr;
}

std::string ReportRegistry::name_of(std::string_view path) const {
    const std::string name = FormRegistry::file_name_of(path);
    for (const auto& e : reports_)
        if (host::iequals(e.name, name)) return e.name;
    return {};
}

std::vector<std::string> ReportRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& e : reports_) out.push_back(e.name);
    return out;
}

host::Result<std::unique_ptr<Report>> ReportRegistry::load(host::Env& env,
                                                           std::string_view path) const {
    const Factory* make = find(path);
    if (!make)
        return host::Error{
            "Cannot open the report " + std::string(path),
            "the program carries no report named " + FormRegistry::file_name_of(path)};
    return (*make)(env);
}

bool report_print(host::Env& env, const ReportRegistry& reports, std::string_view path,
                  const PrintProgress& progress) {
    auto report = reports.load(env, path);
    // A failed load is turned into a Status, so opening and printing errors share the one branch
    // below.
    host::Status st = report ? print_report(**report, env.printer, progress) : report.status();
    if (!st) {
        env.errors.set(st.error());
        return false;
    }
    return true;
}

ReportWindow* report_open(host::Env& env, const ReportRegistry& reports, std::string_view path,
                          QWidget* parent, std::string* error) {
    auto report = reports.load(env, path);
    if (!report) {
        env.errors.set(report.error());
        if (error) *error = report.error().text();
        return nullptr;
    }
    return new ReportWindow(std::move(report).value(), parent);
}

}  // namespace host::ui
