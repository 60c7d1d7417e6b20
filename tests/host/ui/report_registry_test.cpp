// The report registry: a report is found by the file name of its path, in any
// letter case; a path it does not carry fails, naming the path.
#include "host/ui/report_registry.h"

#include <gtest/gtest.h>

#include "host/listing/env.h"

namespace {

host::ui::ReportRegistry one_report() {
    host::ui::ReportRegistry r;
    r.add("dirlist0.rsl", [](host::Env&) -> host::Result<std::unique_ptr<host::ui::Report>> {
        return host::Error{"opened", "by its factory"};
    });
    return r;
}

TEST(ReportRegistry, NamesTheReportByItsFileNameInAnyCase) {
    const auto reports = one_report();
    const std::pair<const char*, bool> cases[] = {
        {":work:dirlist0.rsl", true},
        {":work:DIRLIST0.RSL", true},
        {"c:\\lists\\Dirlist0.rsl", true},
        {"/tmp/dirlist0.rsl", true},
        {"dirlist0.rsl", true},
        {":work:dirlist1.rsl", false},
        {":work:dirlist0.rsl.bak", false},
        {":work:", false},
        {"", false},
    };
    for (const auto& [path, named] : cases) EXPECT_EQ(reports.find(path) != nullptr, named) << path;
    EXPECT_EQ(reports.name_of(":work:DIRLIST0.RSL"), "dirlist0.rsl");
}

TEST(ReportRegistry, AReportItDoesNotCarryFailsNamingThePath) {
    const auto reports = one_report();
    host::Env env;
    auto missing = reports.load(env, ":work:dirlist1.rsl");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find(":work:dirlist1.rsl"), std::string::npos);
    EXPECT_NE(missing.error().text().find("carries no report named dirlist1.rsl"),
              std::string::npos)
        << missing.error().text();

    // A carried report is opened by its own factory, and its error comes back.
    auto carried = reports.load(env, ":work:Dirlist0.RSL");
    ASSERT_FALSE(carried);
    EXPECT_NE(carried.error().text().find("by its factory"), std::string::npos);

    env.errors.clear();
    EXPECT_FALSE(host::ui::report_print(env, reports, ":work:dirlist1.rsl"));
    EXPECT_TRUE(env.errors.has_error());
}

}  // namespace
