// The formats the result lists are printed in. A format is one class: what it
// writes before and after everything, around each list, for each record and
// for what could not be compared. The printer (print_lists) reads the lists
// and calls it; a new format is a class and a line of the table in
// output_formats.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/changes.h"
#include "host/os/trouble.h"
#include "output.h"
#include "output_rows.h"

namespace dircomp {

struct ListInfo {
    const char* caption;  // the main page's caption of the list
    const char* key;      // its name for programs: "both", "one_only", "two_only"
};

// The changed and moved lists with the only-lists they index, and which of
// them are printed.
struct DerivedLists {
    std::vector<OnlyEntry> one, two;
    Changes changes;
    CompareFields fields;
    bool derived = false;                 // changes holds the pairing
    bool changed = false, moved = false;  // printed
};

// The widest text of each field in a list, as the format writes it.
using Widths = std::array<std::size_t, ListRow::Fields>;

// Called in the order begin, then for each list list_begin, row for each
// record, list_end, then trouble and end. measure and row are const: what a
// format keeps of a printing it keeps in the others.
class Format {
  public:
    virtual ~Format() = default;

    // The lists chosen for this printing (--lists).
    void choose(const ListChoice& c) { choice_ = c; }
    // How the run matched directories, for the heading (PrintOptions::dir_times).
    void directories(std::optional<bool> dir_times) { dir_times_ = dir_times; }

    // True when the columns are aligned: the printer then reads each list once
    // before printing it, for the widths that list_begin and row are given.
    virtual bool aligned() const { return false; }
    // Widens `w` to the row's texts.
    virtual void measure(const ListRow& /*row*/, Widths& /*w*/) const {}

    virtual void begin(std::string& /*o*/, std::string_view /*dir1*/, std::string_view /*dir2*/) {}
    virtual void list_begin(std::string& /*o*/, const ListInfo& /*list*/, std::size_t /*rows*/,
                            const Widths& /*w*/) {}
    // One record, appended to `o`.
    virtual void row(std::string& o, const ListInfo& list, const ListRow& row,
                     const Widths& w) const = 0;
    // Bytes at the start of each record's text that the list's first record
    // goes without (the comma between the records of a JSON array).
    virtual std::size_t separator() const { return 0; }
    virtual void list_end(std::string& /*o*/, const ListInfo& /*list*/, std::size_t /*rows*/) {}
    // The lists derived from the only-lists, those `d` says are chosen, after
    // the three comparison lists and before the trouble.
    virtual void derived(std::string& /*o*/, const DerivedLists& /*d*/) {}
    virtual void trouble(std::string& /*o*/, const std::vector<host::Trouble>& /*trouble*/) {}
    virtual void end(std::string& /*o*/) {}

  protected:
    ListChoice choice_;
    std::optional<bool> dir_times_;
};

// A new format for one printing.
std::unique_ptr<Format> make_format(OutputFormat format);

struct PrintedList {
    ListInfo info;
    const RowSource* rows;
};

// The printer: has `f` write the lists in order, each read from its source
// (twice when the format aligns its columns), then the trouble, on the
// calling thread. The first failure of a source is returned; what was
// written before it stays written.
host::Status print_rows(Format& f, std::ostream& out, const std::vector<PrintedList>& lists,
                        std::string_view dir1, std::string_view dir2,
                        const std::vector<host::Trouble>& trouble,
                        const DerivedLists* derived = nullptr, bool print_trouble = true);

}  // namespace dircomp
