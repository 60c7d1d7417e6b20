// Text forms of the QBE syntax tree (what the parser's case file compares).
#include "qbe_ast.h"

namespace host::qbe {

namespace {

// Prints a parsed query as text from the outside in: the query prints its tables, a table its
// fields, an entry its conditions, and those their values. Each level only joins what the level
// below returns. Quotes and backslashes inside a quoted text are escaped, so its end stays
// unambiguous.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* op_text(CompareOp op) {
    switch (op) {
        case CompareOp::Eq:
            return "=";
        case CompareOp::Ne:
            return "<>";
        case CompareOp::Lt:
            return "<";
        case CompareOp::Le:
            return "<=";
        case CompareOp::Gt:
            return ">";
        case CompareOp::Ge:
            return ">=";
    }
    return "?";
}

}  // namespace

std::string Literal::to_string() const { return quoted ? quote(text) : text; }

std::string Condition::to_string() const {
    std::string s = negated ? "not " : "";
    switch (kind) {
        case Kind::Blank:
            return s + "blank";
        case Kind::Compare:
            // A negated comparison shows neither operator nor element: the value 5 gives "not 5"
            // whatever op holds.
            if (negated) return s + value.to_string();
            // Gt on element x with offset 10 and offset_negative gives "> x - 10"; an empty offset
            // drops the sign too.
            if (element)
                return std::string(op_text(op)) + " " + element->name +
                       (offset.empty() ? "" : (offset_negative ? " - " : " + ") + offset);
            return std::string(op_text(op)) + " " + value.to_string();
        case Kind::Pattern:
            s += "like ";
            // Fixed text is quoted and wildcards are bare, so a ".." within the text stays
            // distinct from AnyRun.
            for (const auto& p : pieces) {
                if (p.kind == PatternPiece::Kind::AnyRun)
                    s += "..";
                else if (p.kind == PatternPiece::Kind::OneChar)
                    s += "@";
                else
                    s += quote(p.text);
            }
            return s;
    }
    return s;
}

std::string Entry::to_string() const {
    std::string s;
    auto add = [&s](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
    if (check) add("check");
    if (element) add(element->name);
    int group = 0;
    for (const auto& c : conditions) {
        // "or" marks a change of group: groups 0, 0, 1 print as "a, b, or c". Counting starts at
        // 0, so a first condition in group 0 gets no "or".
        add((c->group != group ? "or " : "") + c->to_string());
        group = c->group;
    }
    return s;
}

std::string TableBlock::to_string() const {
    std::string s = "table " + name + (op == RowOp::Delete ? " delete" : "") + "\n";
    for (size_t i = 0; i < fields.size(); ++i) {
        // Fields beyond the last entry print as a bare "name:", just like fields whose entry is
        // empty.
        std::string e = i < entries.size() ? entries[i]->to_string() : "";
        s += "  " + fields[i].name + ":" + (e.empty() ? "" : " " + e) + "\n";
    }
    return s;
}

std::string Query::to_string() const {
    std::string s = "query\n";
    if (answer) s += "answer " + *answer + "\n";
    for (const auto& t : tables) s += t->to_string();
    return s;
}

}  // namespace host::qbe
