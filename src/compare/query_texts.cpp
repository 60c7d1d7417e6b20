// Query texts. The irregular spacing is the texts' own and is kept exactly:
// the query files a run leaves behind are compared with them byte for byte.
#include "query_texts.h"

namespace dircomp {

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
}  // namespace

std::string duplicates_query(const ExampleElements& e) {
    return std::string("Query \n\n") + "ANSWER: :work:file0.db \n\n " +
           "FILES1.DB | Name | Size | Attributes | Date | Time | " + content_header(e) + "\n " +
           " | Check " + e.f1 + " | Check " + e.f2 + " | Check " + e.f3 + " | Check " + e.f4 +
           " | Check " + e.f5 + content_entry(e, "Check ") + " | \n\n" +
           " FILES2.DB | Name | Size |Attributes | Date | Time | " + content_header(e) + "\n " +
           " | " + e.f1 + " | " + e.f2 + "  | " + e.f3 + "     | " + e.f4 + " | " + e.f5 +
           content_entry(e) + " | \n\n  EndQuery ";
}

namespace {
std::string only_query(const ExampleElements& e, const char* table, const char* gap) {
    return std::string("Query \n\n") + "ANSWER: :work:answer.db \n\n " +
           "FILE0.DB | Name | Size | Attributes | Date | Time | " + content_header(e) + "\n " +
           "   |  " + e.f1 + gap + e.f2 + gap + e.f3 + " |  " + e.f4 + " |  " + e.f5 +
           content_entry(e) + " | \n\n" + " " + table + " | Name | Size |Attributes | Date | Time | " +
           content_header(e) + "\n " + " Delete | " + e.f1 + " | " + e.f2 + "  | " + e.f3 +
           "     | " + e.f4 + " | " + e.f5 + content_entry(e) + " | \n\n  EndQuery ";
}
}  // namespace

// The two differ in the gap behind the bars of pieces 6 and 8 and in the table.
std::string dir_one_only_query(const ExampleElements& e) { return only_query(e, "FILES1.DB", " | "); }
std::string dir_two_only_query(const ExampleElements& e) { return only_query(e, "FILES2.DB", " |  "); }

}  // namespace dircomp
