// Query texts. The irregular spacing is the texts' own and is kept exactly:
// the query files a run leaves behind are compared with them byte for byte.
#include "query_texts.h"

namespace dircomp {

std::string* CompareFields::ticked(host::FieldId f) {
    return const_cast<std::string*>(static_cast<const CompareFields*>(this)->ticked(f));
}

const std::string* CompareFields::ticked(host::FieldId f) const {
    switch (f) {
        case host::FieldId::Name:
            return &xname;
        case host::FieldId::Size:
            return &xsize;
        case host::FieldId::Attributes:
            return &xattributes;
        case host::FieldId::Date:
            return &xdate;
        case host::FieldId::Time:
            return &xtime;
        case host::FieldId::Content:
            return &xcontent;
        default:
            return nullptr;
    }
}

ExampleElements set_query_options(const CompareFields& f) {
    ExampleElements e;
    e.f1 = f.xname.empty() ? "" : "_f1";
    // Equal contents mean equal sizes: content implies size.
    e.f2 = f.xsize.empty() && f.xcontent.empty() ? "" : "_f2";
    e.f3 = f.xattributes.empty() ? "" : "_f3";
    e.f4 = f.xdate.empty() ? "" : "_f4";
    e.f5 = f.xtime.empty() ? "" : "_f5";
    e.f6 = f.xcontent.empty() ? "" : "_f6";
    return e;
}

std::string dir_one_subdir_delete_query() {
    return std::string("Query \n\n") + "ANSWER: :work:answer.db \n\n " +
           "FILES1.DB | Name | Size | Attributes | Date | Time | \n " +
           " delete |  |    |   ..d.. |   |   | \n\n" + " EndQuery ";
}

std::string dir_two_subdir_delete_query() {
    return std::string("Query \n\n") + "ANSWER: :work:answer.db \n\n " +
           "FILES2.DB | Name | Size | Attributes | Date | Time | \n " +
           " delete |    |    |   ..d.. |   |    | \n\n" + " EndQuery ";
}

namespace {
// The Content column's header and entry, present only when contents are
// compared (f6 not empty), so that the five-field texts stay as they are.
std::string content_header(const ExampleElements& e) { return e.f6.empty() ? "" : "Content | "; }
std::string content_entry(const ExampleElements& e, const char* check = "") {
    return e.f6.empty() ? "" : std::string(" | ") + check + e.f6;
}

// The columns that loose matching adds: their header cells and row cells, each
// closed by its bar: `lead` stands right after the table-name column, `trail`
// after the last of the file's own fields.
struct Cells {
    std::string lead, trail;
};

Cells header_cells(const MatchColumns& x) {
    Cells c;
    for (const auto& m : x) (m.leading ? c.lead : c.trail) += m.field + " | ";
    return c;
}

// `check` puts Check before each entry; `two` takes directory two's entries.
Cells row_cells(const MatchColumns& x, bool check, bool two) {
    Cells c;
    for (const auto& m : x) {
        const std::string& entry = two && !m.two.empty() ? m.two : m.element;
        (m.leading ? c.lead : c.trail) += (check ? "Check " : "") + entry + " | ";
    }
    return c;
}

}  // namespace

std::string duplicates_query(const ExampleElements& e, const MatchColumns& x) {
    const Cells h = header_cells(x), one = row_cells(x, true, false),
                two = row_cells(x, false, true);
    return std::string("Query \n\n") + "ANSWER: :work:file0.db \n\n " + "FILES1.DB | " + h.lead +
           "Name | Size | Attributes | Date | Time | " + content_header(e) + h.trail + "\n " +
           " | " + one.lead + "Check " + e.f1 + " | Check " + e.f2 + " | Check " + e.f3 +
           " | Check " + e.f4 + " | Check " + e.f5 + content_entry(e, "Check ") + " | " +
           one.trail + "\n\n" + " FILES2.DB | " + h.lead +
           "Name | Size |Attributes | Date | Time | " + content_header(e) + h.trail + "\n " +
           " | " + two.lead + e.f1 + " | " + e.f2 + "  | " + e.f3 + "     | " + e.f4 + " | " +
           e.f5 + content_entry(e) + " | " + two.trail + "\n\n  EndQuery ";
}

namespace {
std::string only_query(const ExampleElements& e, const MatchColumns& x, const char* table,
                       const char* gap, bool two) {
    const Cells h = header_cells(x), zero = row_cells(x, false, false),
                del = row_cells(x, false, two);
    return std::string("Query \n\n") + "ANSWER: :work:answer.db \n\n " + "FILE0.DB | " + h.lead +
           "Name | Size | Attributes | Date | Time | " + content_header(e) + h.trail + "\n " +
           "   |  " + zero.lead + e.f1 + gap + e.f2 + gap + e.f3 + " |  " + e.f4 + " |  " + e.f5 +
           content_entry(e) + " | " + zero.trail + "\n\n" + " " + table + " | " + h.lead +
           "Name | Size |Attributes | Date | Time | " + content_header(e) + h.trail + "\n " +
           " Delete | " + del.lead + e.f1 + " | " + e.f2 + "  | " + e.f3 + "     | " + e.f4 +
           " | " + e.f5 + content_entry(e) + " | " + del.trail + "\n\n  EndQuery ";
}
}  // namespace

// The two differ in the gap behind the bars of pieces 6 and 8 and in the table.
std::string dir_one_only_query(const ExampleElements& e, const MatchColumns& x) {
    return only_query(e, x, "FILES1.DB", " | ", false);
}
std::string dir_two_only_query(const ExampleElements& e, const MatchColumns& x) {
    return only_query(e, x, "FILES2.DB", " |  ", true);
}

}  // namespace dircomp
