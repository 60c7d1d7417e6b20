// The syntax tree of a QBE text: the answer line, and per table its header
// (table name, field names) and its row (operation, one entry per field).
// Nodes own their children, carry their position, and print themselves.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host::qbe {

// 1-based line and column (columns count bytes) of a node in the text.
struct Pos {
    int line = 0;
    int column = 0;
};

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

// A constant as it stands in the text; the binder reads it as a number or a
// text according to the field it stands in.
struct Literal {
    std::string text;     // the characters, quotes removed and escapes read
    bool quoted = false;  // written (at least partly) in double quotes
    Pos pos;

    std::string to_string() const;
};

// One piece of a pattern: literal text, ".." (any run, the empty one
// included) or "@" (exactly one character).
struct PatternPiece {
    enum class Kind { Text, AnyRun, OneChar } kind = Kind::Text;
    std::string text;  // for Text

    bool operator==(const PatternPiece&) const = default;
};

struct Element {
    std::string name;  // as written, with its underscore ("_f1")
    Pos pos;
};

// One condition of an entry. The conditions of one group must all hold; the
// groups of an entry are joined by "or", so one of them must hold.
struct Condition {
    enum class Kind { Compare, Pattern, Blank } kind = Kind::Compare;
    bool negated = false;          // "not ..." (Compare with Eq, Pattern, Blank)
    CompareOp op = CompareOp::Eq;  // for Compare
    Literal value;                 // for Compare against a constant
    // For Compare against an example element's value plus an offset
    // (">= _t - 2"): the element, and the offset's digits and sign as written.
    std::optional<Element> element;
    std::string offset;  // "" for no offset
    bool offset_negative = false;
    std::vector<PatternPiece> pieces;  // for Pattern
    int group = 0;                     // 0 for the first group, 1 after the first "or", ...
    Pos pos;

    std::string to_string() const;
};

// What one row holds under one field.
struct Entry {
    std::string raw;  // the entry's text, spaces around it removed
    Pos pos;          // where that text begins (the cell's start when empty)
    bool check = false;
    Pos check_pos;
    std::optional<Element> element;
    std::vector<std::unique_ptr<Condition>> conditions;

    bool empty() const { return !check && !element && conditions.empty(); }
    std::string to_string() const;
};

struct FieldRef {
    std::string name;
    Pos pos;
};

enum class RowOp { None, Delete };

struct TableBlock {
    std::string name;  // the table's host path as written ("FILES1.DB", ":work:x.db")
    Pos name_pos;
    std::vector<FieldRef> fields;  // the header's columns after the table-name column
    RowOp op = RowOp::None;
    Pos op_pos;  // the row's table-name column
    int row_line = 0;
    std::vector<std::unique_ptr<Entry>> entries;  // one per field, in column order

    std::string to_string() const;
};

struct Query {
    std::optional<std::string> answer;  // the host path after "ANSWER:"
    Pos answer_pos;
    std::vector<std::unique_ptr<TableBlock>> tables;
    Pos query_pos;  // the "Query" line

    // A text form of the tree, one line per table and per field, so that tests
    // compare trees as text.
    std::string to_string() const;
};

}  // namespace host::qbe
