// DIRCOMP.DB's first record.
#include "dircomp_pair.h"

#include <optional>
#include <string>

#include "field_text.h"
#include "host/os/os.h"
#include "replace_file.h"
#include "table_writes.h"

namespace host {

namespace {

constexpr const char* k_pair_table = ":work:DIRCOMP.DB";

// A directory as the pair stores it: blank when there is none.
Value pair_value(std::string_view s) {
    if (s.empty()) return std::monostate{};
    return std::string(s);
}

constexpr const char* k_lists_note = ":work:LISTS.RUN";
constexpr std::string_view k_note_head = "dircomp lists\n";
constexpr std::string_view k_incomplete = "incomplete\n";
constexpr std::string_view k_complete = "complete\n";

// The note's text: its head, then "incomplete", or "complete" and the two
// directories, each ended by a NUL (a path may hold a line feed, never a NUL).
std::string note_text(bool complete, std::string_view one, std::string_view two) {
    std::string t(k_note_head);
    if (!complete) return t.append(k_incomplete);
    t.append(k_complete).append(one).push_back('\0');
    t.append(two).push_back('\0');
    return t;
}

// The note as it stands; "" when it cannot be read (then nothing tells). A
// small file, read with the system's calls: a stream throws on a failing
// read.
std::string read_note(const std::filesystem::path& file) {
    auto fd = os::open_for_reading(file);
    if (!fd) return {};
    std::string text;
    char buf[4096];
    for (;;) {
        auto n = os::read_some(*fd, buf, sizeof buf);
        if (!n) text.clear();
        if (!n || *n == 0) break;
        text.append(buf, *n);
        if (text.size() > (1u << 16)) break;  // not the note
    }
    return text;
}

// Writes the note unless the file already holds it; `now` puts it in place
// before returning, otherwise in the open batch's order (after the tables
// asked for before it, and not at all when one of them fails).
Status write_note(const HostPaths& paths, const std::string& text, bool now) {
    auto file = paths.resolve_file(k_lists_note);
    if (!file) return Error{"Cannot note the state of the lists", "no working directory"};
    if (read_note(*file) == text) return {};
    FileReplacement out(*file);
    if (!out.ready()) return out.ready();
    if (Status w = out.write(text); !w) return w;
    if (!now) return writes::replace(out.release(), *file, nullptr);
    // Flushed and renamed before any table of the run is; the directory is
    // flushed with theirs, at the batch's end (a rename reaches the disk's
    // journal in the order it was made).
    const auto temp = out.release();
    Status s = os::sync_file(temp);
    if (s) s = os::rename_over(temp, *file);
    if (!s) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
    }
    return s;
}

std::string shown(const Value& v) { return field_text(v); }

}  // namespace

ListsState lists_state(const HostPaths& paths) {
    ListsState st;
    auto file = paths.resolve_file(k_lists_note);
    if (!file) return st;
    const std::string t = read_note(*file);
    if (!t.starts_with(k_note_head)) return st;
    std::string_view rest = std::string_view(t).substr(k_note_head.size());
    if (rest == k_incomplete) {
        st.kind = ListsState::Incomplete;
        return st;
    }
    if (!rest.starts_with(k_complete)) return st;
    rest.remove_prefix(k_complete.size());
    const auto a = rest.find('\0');
    if (a == std::string_view::npos) return st;
    const auto b = rest.find('\0', a + 1);
    if (b == std::string_view::npos || b + 1 != rest.size()) return st;
    st.one = rest.substr(0, a);
    st.two = rest.substr(a + 1, b - a - 1);
    auto pair = read_directory_pair(paths);
    if (!pair) return ListsState{};
    st.kind = shown(pair->one) == st.one && shown(pair->two) == st.two ? ListsState::Current
                                                                       : ListsState::OtherPair;
    return st;
}

std::string lists_out_of_date_text(const ListsState& state) {
    switch (state.kind) {
        case ListsState::Incomplete:
            return "These lists are out of date: the last comparison was stopped or failed "
                   "before it was complete. Compare the directories again.";
        case ListsState::OtherPair:
            return "These lists are out of date: they compare " + state.one + " and " + state.two +
                   ", not the directories shown.";
        case ListsState::Unknown:
        case ListsState::Current:
            break;
    }
    return {};
}

Status mark_lists_incomplete(const HostPaths& paths) {
    return write_note(paths, note_text(false, {}, {}), true);
}

Status mark_lists_complete(const HostPaths& paths, std::string_view one, std::string_view two) {
    return write_note(paths, note_text(true, one, two), false);
}

Result<DirectoryPair> read_directory_pair(const HostPaths& paths) {
    auto file = paths.resolve_file(k_pair_table);
    if (!file) return Error{"Cannot read DIRCOMP.DB", "the working directory does not resolve"};
    auto t = Table::open(*file);
    if (!t) return t.error();
    auto rows = t->rows(0, 1);
    if (!rows) return rows.error();
    DirectoryPair pair;
    if (rows->empty()) return pair;
    const Row& rec = rows->front();
    const int one = t->field_index("Directory_one"), two = t->field_index("Directory_two");
    if (one >= 0) pair.one = rec[static_cast<size_t>(one)];
    if (two >= 0) pair.two = rec[static_cast<size_t>(two)];
    return pair;
}

Status write_directory_pair(const HostPaths& paths, std::string_view one, std::string_view two) {
    auto file = paths.resolve_file(k_pair_table);
    if (!file) return Error{"Cannot post the directory pair", "no working directory"};
    const std::string what = "Cannot post the directory pair to " + file->string();
    const Value v1 = pair_value(one), v2 = pair_value(two);
    std::optional<Row> first;
    bool as_written = false;
    {
        // Read first, so that the same pair again (a comparison run once more)
        // leaves the file alone, even one this user may not write.
        auto t = Table::open(*file);
        if (!t) return t.status();
        const int i1 = t->field_index("Directory_one"), i2 = t->field_index("Directory_two");
        if (i1 < 0 || i2 < 0)
            return Error{what, "the table has no Directory_one or Directory_two field"};
        auto rows = t->rows(0, 2);
        if (!rows) return rows.status();
        if (!rows->empty()) {
            const Row& r = rows->front();
            if (r[static_cast<size_t>(i1)] == v1 && r[static_cast<size_t>(i2)] == v2) return {};
            first = r;
        }
        as_written = t->layout() == dircomp_layout() && !t->key() && rows->size() <= 1;
    }
    // A table as this program writes it is written anew whole, which takes one
    // flush of a new file where a change in place takes a journal and its
    // flushes. A file of other names, or a link, is changed in place, and so
    // is one this user may not write (which refuses it).
    const auto st = as_written ? os::file_status(*file, false) : std::nullopt;
    if (st && st->regular && st->links == 1 && os::can_write(*file)) {
        auto b = TableBuilder::create(*file, dircomp_layout());
        if (!b) return Error{what, b.error().why};
        if (Status s = b->add(Row{v1, v2}); !s) return Error{what, s.error().why};
        auto temp = b->finish();
        if (!temp) return Error{what, temp.error().why};
        return writes::replace_now(*temp, *file);
    }
    auto t = Table::open(*file, true);
    if (!t) return t.status();
    const int i1 = t->field_index("Directory_one"), i2 = t->field_index("Directory_two");
    if (i1 < 0 || i2 < 0)
        return Error{what, "the table has no Directory_one or Directory_two field"};
    Row row = first.value_or(Row(t->layout().size()));
    row[static_cast<size_t>(i1)] = v1;
    row[static_cast<size_t>(i2)] = v2;
    return first ? t->update_row(0, row) : t->append({row});
}

}  // namespace host
