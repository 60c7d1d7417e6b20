// The host's own list windows beside the forms: the changed and the moved
// entries of the last comparison (derived from its only-lists by the same
// code as the command line's --changes), and the actions on what a list
// shows: copying into directory two, opening a changed pair in a diff tool,
// showing an entry's folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "compare/changes.h"
#include "compare/query_texts.h"
#include "host/listing/match_keys.h"
#include "host/os/result.h"

class QTableView;

namespace host {
struct Env;
}
namespace host::ui {
class HostWindow;
}

namespace dircomp {

// What the window derives the changed and moved lists from: the fields the
// run compared on and how loosely it matched names.
struct RunFields {
    CompareFields page{"Name", "Size", "", "Date", "Time"};  // the main page's defaults
    bool contents = false;
    host::MatchOptions matching;
};

// The changed and moved lists of the working directory's tables, and the
// pair and only-lists they come from.
struct WindowLists {
    std::string one_dir, two_dir;  // as DIRCOMP.DB holds them
    std::string stale;             // why the lists do not answer the pair; "" when they do
    CompareFields fields;          // as compared (Content among them)
    std::vector<OnlyEntry> one, two;
    Changes changes;
};

// The fields the command line's --changes derives with, for a run on `f`.
CompareFields derived_fields(const RunFields& f);
host::Result<WindowLists> derive_window_lists(host::Env& env, const RunFields& f);

// The program that "Open in diff tool" runs: the setting's command split into
// words, %1 and %2 replaced by the two paths (appended when it names
// neither); with no setting, the first of meld, kdiff3 and kompare on PATH.
// Empty, with the reason in `why`, when there is none.
std::vector<std::string> diff_tool_argv(const std::string& setting, const std::string& one,
                                        const std::string& two, std::string& why);

// Adds the Lists menu (Changed entries, Moved entries), the Data menu's
// copy, diff-tool and folder commands, and the offer after a run.
void install_host_lists(host::ui::HostWindow& host);

// The context menu and the Data menu's copy commands for the list of entries
// only in directory one (a view of FILES1.DB, Name among its columns).
void install_only_one_actions(host::ui::HostWindow& host, QTableView* view);

// For the tests: called on the GUI thread after each entry a copy has put in
// place, with the number put in place so far.
extern std::function<void(std::size_t)> g_after_copied_entry;

}  // namespace dircomp
