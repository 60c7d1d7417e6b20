// The QBE parser. Spaces around lines and entries carry no meaning, keywords
// match whatever their letter case, and anything it cannot read is refused
// with its line and column instead of being guessed at.
#include "qbe_parse.h"

#include <string>
#include <vector>

#include "host/os/text.h"

namespace host::qbe {

namespace {

// The carriage return counts as a space, so lines ending in \r\n lose it when trimmed. A newline
// is not listed because Parser has already cut the text at each one.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A piece of a line together with the column of its first character.
struct Span {
    // A view into the text being parsed, so a Span is good only while that text lives. What goes
    // into the query is copied into strings first.
    std::string_view text;
    // Counted in bytes, so a tab is one column and a character of several bytes is several.
    int column = 1;  // 1-based
};

// Moves the column along with the text it cuts at the front: "  ab " at column 5 becomes "ab" at
// column 7. Errors later built from the trimmed piece therefore still point at the right place.
Span trim(Span s) {
    size_t b = 0, e = s.text.size();
    while (b < e && is_space(s.text[b])) ++b;
    while (e > b && is_space(s.text[e - 1])) --e;
    // An empty piece stands where it starts.
    if (b == e) return {s.text.substr(0, 0), s.column};
    return {s.text.substr(b, e - b), s.column + static_cast<int>(b)};
}

// The text in double quotes, for messages.
std::string quoted(std::string_view t) {
    std::string s = "\"";
    s.append(t);
    s += '"';
    return s;
}

// `n` must not pass the end of the text, or substr throws. The callers drop only what they have
// just matched, such as the 7 characters of "answer:".
Span drop(Span s, size_t n) { return {s.text.substr(n), s.column + static_cast<int>(n)}; }

// True when `s` is the word `w` (any case), alone or followed by a space.
bool starts_with_word(std::string_view s, std::string_view w) {
    // Only `s` is lowered, so `w` must be given in lower case. The word must end at a space or at
    // the end of the text, so "notes" does not count as "not".
    if (s.size() < w.size() || ascii_lower(s.substr(0, w.size())) != w) return false;
    return s.size() == w.size() || is_space(s[w.size()]);
}

// For errors in the layout of the query. Errors inside an entry go through EntryParser::fail,
// whose title quotes the entry.
Error text_error(int line, int column, std::string why) {
    return Error{"Cannot read the query", std::move(why), line, column};
}

// Reads a double-quoted text starting at s[i] == '"'. \" and \\ stand for a
// quote and a backslash; any other backslash is kept as it is.
bool read_quoted(std::string_view s, size_t& i, std::string& out) {
    // Text is appended to `out`, which is not cleared. On success `i` stands just past the closing
    // quote; on failure it has not moved, though `out` may already hold part of the text.
    for (size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\' && j + 1 < s.size() && (s[j + 1] == '"' || s[j + 1] == '\\')) {
            out += s[++j];
        } else if (s[j] == '"') {
            i = j + 1;
            return true;
        } else {
            out += s[j];
        }
    }
    return false;
}

struct Cell {
    Span raw;  // between two bars (or the line's start and the first bar)
};

// Splits a line into the cells that its bars close. Bars inside double quotes
// belong to the entry.
Result<std::vector<Cell>> split_cells(Span line, int line_no) {
    // With the line at column 1, "T | A |" gives the cells "T " at column 1 and " A " at column 4.
    // The cells are left untrimmed, and their columns are already those of the whole line.
    std::vector<Cell> cells;
    size_t start = 0;
    std::string_view t = line.text;
    // The loop has no step of its own because read_quoted moves `i` past a whole quoted text, bars
    // included.
    for (size_t i = 0; i < t.size();) {
        if (t[i] == '"') {
            std::string ignored;
            size_t q = i;
            if (!read_quoted(t, i, ignored))
                return text_error(line_no, line.column + static_cast<int>(q),
                                  "a double quote is not closed on its line");
            continue;
        }
        if (t[i] == '|') {
            cells.push_back({{t.substr(start, i - start), line.column + static_cast<int>(start)}});
            start = i + 1;
        }
        ++i;
    }
    // Only spaces may follow the last bar. A line with text but no bar fails here too, so a line
    // that has_bar accepts yields at least one cell or an error, never an empty list.
    Span rest = trim({t.substr(start), line.column + static_cast<int>(start)});
    if (!rest.text.empty())
        return text_error(
            line_no, rest.column,
            quoted(rest.text) + " stands after the last bar; every column ends with a bar |");
    return cells;
}

// Decides whether a line can be a header or a row before split_cells reads it. A quote left open
// hides the bars after it, while a bar before it still counts.
bool has_bar(std::string_view t) {
    bool in_quote = false;
    for (size_t i = 0; i < t.size(); ++i) {
        // Skipping the character after a backslash keeps an escaped quote from closing the text,
        // in step with read_quoted.
        if (in_quote && t[i] == '\\' && i + 1 < t.size()) {
            ++i;
        } else if (t[i] == '"') {
            in_quote = !in_quote;
        } else if (t[i] == '|' && !in_quote) {
            return true;
        }
    }
    return false;
}

// Reads one cell into an Entry the caller owns, item by item: Check, an example element, or a
// condition. The entry is filled as the reading goes, so after a failure it is only partly set,
// and table() then drops the whole block. Each entry needs a parser of its own, because the group
// count starts at 0 and is not reset.
class EntryParser {
  public:
    EntryParser(Entry& e, int line) : e_(e), line_(line) {}

    Status parse(Span cell) {
        Span t = trim(cell);
        // Set before anything can fail, since fail() quotes it in the title of the error.
        e_.raw = std::string(t.text);
        e_.pos = {line_, t.column};
        // An empty cell is a valid entry: it keeps its position but holds no element, condition or
        // Check.
        if (t.text.empty()) return {};
        // Items are separated by commas outside double quotes.
        size_t start = 0;
        // `i` runs one past the last character, so the end of the text closes the last item as a
        // comma would. In "5," the item after the comma is then empty and is refused.
        for (size_t i = 0; i <= t.text.size();) {
            if (i < t.text.size() && t.text[i] == '"') {
                std::string ignored;
                if (!read_quoted(t.text, i, ignored))
                    return fail(t.column + int(i), "a double quote is not closed");
                continue;
            }
            if (i == t.text.size() || t.text[i] == ',') {
                Span item =
                    trim({t.text.substr(start, i - start), t.column + static_cast<int>(start)});
                if (item.text.empty())
                    return fail(item.column, "a comma with no condition beside it");
                // Items must be read from left to right: whether "or" is a keyword, and which
                // group a condition joins, depend on the items before it.
                if (auto s = parse_item(item); !s) return s;
                start = i + 1;
            }
            ++i;
        }
        return {};
    }

  private:
    Status fail(int column, std::string why) {
        return Error{"Cannot read the entry \"" + e_.raw + "\"", std::move(why), line_, column};
    }

    Status parse_item(Span item) {
        std::string low = ascii_lower(item.text);
        if (starts_with_word(low, "check")) {
            // Check sets a flag on the entry, and whatever follows it in the same item is read as
            // a term: "Check >5" sets the flag and adds the condition >5.
            if (e_.check) return fail(item.column, "Check stands twice in the entry");
            e_.check = true;
            e_.check_pos = {line_, item.column};
            Span rest = trim(drop(item, 5));
            if (rest.text.empty()) return {};
            return parse_term(rest);
        }
        // After a condition, "or" starts the next group of conditions; before
        // any, it is text, as it always was.
        if (starts_with_word(low, "or") && !e_.conditions.empty()) {
            // What counts is an earlier condition, not an earlier item. In ">5, <9, or 1" the
            // groups are 0, 0 and 1, but in "_x, or 5" the second item is the text "or 5".
            Span rest = trim(drop(item, 2));
            if (rest.text.empty()) return fail(item.column, "or needs a condition after it");
            if (starts_with_word(ascii_lower(rest.text), "check") ||
                ascii_lower(rest.text) == "check")
                return fail(rest.column, "Check stands before the conditions, not after or");
            // An element standing alone carries no group, so "or" cannot introduce one. "or > _t"
            // passes, since it starts with an operator and is a condition.
            if (rest.text[0] == '_')
                return fail(rest.column, "or takes a condition after it, not the example element " +
                                             std::string(rest.text));
            // Must come before parse_term, which stamps the current group on the condition it
            // makes.
            ++group_;
            return parse_term(rest);
        }
        if (low == "or" && !e_.conditions.empty())
            return fail(item.column, "or needs a condition after it");
        // Any other item beginning with these letters, such as "checks", is refused instead of
        // being taken as a text. In double quotes it passes, because the item then begins with the
        // quote.
        if (low.rfind("check", 0) == 0)
            return fail(item.column, "unknown word \"" + std::string(item.text) +
                                         "\": Check stands alone or before a condition, with a "
                                         "space between; write a text in double quotes");
        return parse_term(item);
    }

    // Needs a term that is not empty. The tests go from the most marked form to the least:
    // underscore, operator, blank, not, and last a plain value or pattern, which takes whatever is
    // left.
    Status parse_term(Span t) {
        std::string low = ascii_lower(t.text);
        if (t.text[0] == '_') return parse_element(t);
        if (auto n = op_length(t.text)) {
            auto cond = std::make_unique<Condition>();
            cond->kind = Condition::Kind::Compare;
            cond->op = op_of(t.text.substr(0, n));
            cond->pos = {line_, t.column};
            cond->group = group_;
            Span rest = trim(drop(t, n));
            if (rest.text.empty())
                return fail(t.column, "the operator " + std::string(t.text.substr(0, n)) +
                                          " needs a value after it");
            // A comparison with an example element is held in the condition, not in the entry's
            // own element, so "_a, > _b" is allowed.
            if (rest.text[0] == '_') {
                if (auto s = element_after(rest, *cond); !s) return s;
                e_.conditions.push_back(std::move(cond));
                return {};
            }
            if (auto s = constant_after(rest, "the operator " + std::string(t.text.substr(0, n)),
                                        cond->value);
                !s)
                return s;
            e_.conditions.push_back(std::move(cond));
            return {};
        }
        // Only the bare word alone is the keyword. The quotes are still part of the text here, so
        // "blank" in double quotes falls through and becomes a constant.
        if (low == "blank") {
            auto cond = std::make_unique<Condition>();
            cond->kind = Condition::Kind::Blank;
            cond->pos = {line_, t.column};
            cond->group = group_;
            e_.conditions.push_back(std::move(cond));
            return {};
        }
        if (starts_with_word(low, "not")) {
            Span rest = trim(drop(t, 3));
            auto cond = std::make_unique<Condition>();
            // Negation is a flag beside the kind, so it works alike for a value, a pattern and
            // blank. "not > 5", "not _x" and "not not 5" are refused below.
            cond->negated = true;
            cond->pos = {line_, t.column};
            cond->group = group_;
            if (rest.text.empty())
                return fail(t.column, "not needs a value, a pattern or blank after it");
            if (ascii_lower(rest.text) == "blank") {
                cond->kind = Condition::Kind::Blank;
            } else if (rest.text[0] == '_' || op_length(rest.text) ||
                       starts_with_word(ascii_lower(rest.text), "not")) {
                return fail(rest.column, "not takes a value, a pattern or blank after it, not \"" +
                                             std::string(rest.text) + "\"");
            } else {
                if (auto s = value_or_pattern(rest, *cond); !s) return s;
            }
            e_.conditions.push_back(std::move(cond));
            return {};
        }
        if (low == "not") return fail(t.column, "not needs a value, a pattern or blank after it");
        // No operator is written here, so the condition keeps the default `op` of a new Condition.
        auto cond = std::make_unique<Condition>();
        cond->pos = {line_, t.column};
        cond->group = group_;
        if (auto s = value_or_pattern(t, *cond); !s) return s;
        e_.conditions.push_back(std::move(cond));
        return {};
    }

    Status parse_element(Span t) {
        // An underscore alone is no element. The cast in the loop below is needed because isalnum
        // is undefined for negative char values.
        bool ok = t.text.size() > 1;
        for (char c : t.text.substr(1))
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') ok = false;
        if (!ok)
            return fail(t.column, quoted(t.text) +
                                      " is no example element: an example element is an "
                                      "underscore followed by letters, digits or underscores");
        // Counts only elements that stand by themselves; those after an operator are kept in their
        // conditions.
        if (e_.element)
            return fail(t.column, "an entry holds one example element; " + e_.element->name +
                                      " stands here already");
        e_.element = Element{std::string(t.text), {line_, t.column}};
        return {};
    }

    static bool element_char(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    }

    // An example element after a comparison operator, with an optional offset:
    // "_t", "_t + 2", "_t-3600".
    Status element_after(Span t, Condition& c) {
        // The caller has seen the underscore at position 0. The name takes as many letters, digits
        // and underscores as follow, so "_t-3600" ends at the minus and gives the name "_t", the
        // offset "3600" and a negative sign.
        size_t n = 1;
        while (n < t.text.size() && element_char(t.text[n])) ++n;
        if (n == 1)
            return fail(t.column, quoted(t.text.substr(0, 1)) +
                                      " is no example element: an example element is an "
                                      "underscore followed by letters, digits or underscores");
        c.element = Element{std::string(t.text.substr(0, n)), {line_, t.column}};
        Span rest = trim(drop(t, n));
        if (rest.text.empty()) return {};
        const char sign = rest.text[0];
        if (sign != '+' && sign != '-')
            return fail(rest.column, "after the example element " + c.element->name +
                                         " stands + or - and a number, not " + quoted(rest.text));
        Span num = trim(drop(rest, 1));
        if (num.text.empty())
            return fail(rest.column, std::string(1, sign) + " needs a number after it");
        // At least one digit and at most one point, with nothing else between: "1.5" counts 2
        // digits and 1 point. In "1e3" the letter sets the points to 2, which ends the loop and
        // fails the test below; so does the space in "1 000".
        size_t digits = 0, points = 0;
        for (char ch : num.text) {
            if (ch == '.')
                ++points;
            else if (std::isdigit(static_cast<unsigned char>(ch)))
                ++digits;
            else
                digits = 0, points = 2;  // not a number
            if (points > 1) break;
        }
        // A point must have digits on both sides, so ".5" and "5." are refused.
        if (digits == 0 || points > 1 || num.text.front() == '.' || num.text.back() == '.')
            return fail(num.column,
                        std::string(1, sign) + " needs a number after it, not " + quoted(num.text));
        // The number stays as the text written, without its sign, which goes into
        // `offset_negative`.
        c.offset = std::string(num.text);
        c.offset_negative = sign == '-';
        return {};
    }

    static size_t op_length(std::string_view s) {
        // The operators of two characters must be tried first, or "<=5" would be read as <
        // followed by "=5". A result of 0 means no operator, which the callers use as false.
        if (s.rfind("<>", 0) == 0 || s.rfind("<=", 0) == 0 || s.rfind(">=", 0) == 0) return 2;
        if (!s.empty() && (s[0] == '<' || s[0] == '>' || s[0] == '=')) return 1;
        return 0;
    }

    static CompareOp op_of(std::string_view s) {
        if (s == "<>") return CompareOp::Ne;
        if (s == "<=") return CompareOp::Le;
        if (s == ">=") return CompareOp::Ge;
        if (s == "<") return CompareOp::Lt;
        if (s == ">") return CompareOp::Gt;
        // The caller passes only what op_length measured, so the one operator left at this point
        // is "=".
        return CompareOp::Eq;
    }

    Status constant_after(Span rest, const std::string& who, Literal& out) {
        // Keeps keywords and further operators from being swallowed as text: "> blank" and "= not
        // 5" are errors, while the same words in double quotes are constants.
        if (rest.text[0] == '_' || op_length(rest.text) || ascii_lower(rest.text) == "blank" ||
            starts_with_word(ascii_lower(rest.text), "not"))
            return fail(rest.column,
                        who + " takes a constant after it, not \"" + std::string(rest.text) + "\"");
        // Read into a condition of its own, so a pattern can be refused before the caller's value
        // is touched. "> A.." fails, but with the dots in double quotes it is a plain text.
        Condition c;
        if (auto s = value_or_pattern(rest, c); !s) return s;
        if (c.kind == Condition::Kind::Pattern)
            return fail(rest.column, who + " takes a constant, not a pattern");
        out = c.value;
        return {};
    }

    // A constant, or a pattern when ".." or "@" stands outside double quotes.
    Status value_or_pattern(Span t, Condition& c) {
        // "Sm@th.." becomes the pieces Sm, one character, th, any run. Quoted and bare parts
        // between two wildcards join into one text piece.
        std::vector<PatternPiece> pieces;
        // `cur` is the text since the last wildcard and `all` the text of the whole term. Only one
        // of the two results is used, depending on whether a wildcard turned up.
        std::string cur, all;
        // This `quoted` hides the helper function of the same name throughout the method.
        bool quoted = false, wildcard = false;
        auto flush = [&] {
            if (!cur.empty()) pieces.push_back({PatternPiece::Kind::Text, cur});
            cur.clear();
        };
        for (size_t i = 0; i < t.text.size();) {
            char ch = t.text[i];
            if (ch == '"') {
                std::string q;
                size_t at = i;
                if (!read_quoted(t.text, i, q))
                    return fail(t.column + int(at), "a double quote is not closed");
                cur += q;
                all += q;
                quoted = true;
            } else if (ch == '.' && i + 1 < t.text.size() && t.text[i + 1] == '.') {
                // The pending text must go into the pieces first, so that the test of the last
                // piece sees what really stands before the dots. "...." then makes one run, while
                // "..a.." keeps two.
                flush();
                if (pieces.empty() || pieces.back().kind != PatternPiece::Kind::AnyRun)
                    pieces.push_back({PatternPiece::Kind::AnyRun, {}});
                wildcard = true;
                i += 2;
            } else if (ch == '@') {
                flush();
                pieces.push_back({PatternPiece::Kind::OneChar, {}});
                wildcard = true;
                ++i;
            } else {
                cur += ch;
                all += ch;
                ++i;
            }
        }
        flush();
        if (wildcard) {
            c.kind = Condition::Kind::Pattern;
            c.pieces = std::move(pieces);
        } else {
            // A single dot is no wildcard, so "3.5" ends here. The quoted flag lets later code
            // tell a text in quotes, even an empty one, from a bare word or number.
            c.kind = Condition::Kind::Compare;
            c.value = Literal{all, quoted, {line_, t.column}};
        }
        return {};
    }

    Entry& e_;
    int line_;
    // Goes up by one at each "or"; every condition takes the value it has at that moment.
    int group_ = 0;
};

// Cuts the text into lines once, then walks them with one cursor, `i_`. run() reads the frame of
// the query and hands each header line to table(), which leaves the cursor after the row line. The
// lines are views, so the text must outlive the parser.
class Parser {
  public:
    explicit Parser(std::string_view text) {
        size_t start = 0;
        // Going one past the end closes the last line even without a newline. An empty text gives
        // one empty line, so `lines_` always has a back().
        for (size_t i = 0; i <= text.size(); ++i) {
            if (i == text.size() || text[i] == '\n') {
                lines_.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
    }

    Result<Query> run() {
        Query q;
        skip_blank();
        if (at_end())
            return text_error(1, 1, "the text is empty; a query begins with the word Query");
        Span l = current();
        if (ascii_lower(l.text) != "query")
            return text_error(
                line_no(), l.column,
                "a query begins with the word Query, not \"" + std::string(l.text) + "\"");
        q.query_pos = {line_no(), l.column};
        ++i_;
        skip_blank();
        if (!at_end() && ascii_lower(current().text).rfind("answer:", 0) == 0) {
            Span a = current();
            Span path = trim(drop(a, 7));
            if (path.text.empty())
                return text_error(line_no(), a.column, "ANSWER: names no answer table");
            q.answer = std::string(path.text);
            q.answer_pos = {line_no(), path.column};
            ++i_;
        }
        for (;;) {
            skip_blank();
            if (at_end()) {
                // Points just past the last character of the text, where EndQuery was expected.
                int last = static_cast<int>(lines_.size());
                return text_error(last, static_cast<int>(lines_.back().size()) + 1,
                                  "the query does not end with EndQuery");
            }
            Span l = current();
            if (ascii_lower(l.text) == "endquery") {
                ++i_;
                skip_blank();
                if (!at_end())
                    return text_error(
                        line_no(), current().column,
                        "text after EndQuery: \"" + std::string(current().text) + "\"");
                // A query without tables is accepted here; the parser asks only for Query and
                // EndQuery.
                return q;
            }
            // Must come before the bar test, or an answer line whose path holds a bar would be
            // read as a table header.
            if (ascii_lower(l.text).rfind("answer:", 0) == 0)
                return text_error(line_no(), l.column,
                                  "ANSWER: stands once, after Query and before the tables");
            if (!has_bar(l.text))
                return text_error(line_no(), l.column,
                                  "expected the header line of a table (TABLE | Field | ... |) or "
                                  "EndQuery, not \"" +
                                      std::string(l.text) + "\"");
            auto t = table();
            if (!t) return t.error();
            q.tables.push_back(std::move(t.value()));
        }
    }

  private:
    Result<std::unique_ptr<TableBlock>> table() {
        auto t = std::make_unique<TableBlock>();
        // Kept because the cursor moves on to the row, while later errors may still concern the
        // header.
        const int header_line = line_no();
        auto header = split_cells(current(), header_line);
        if (!header) return header.error();
        auto& hc = header.value();
        // The first cell exists because run() calls this only for a line with a bar outside
        // quotes.
        Span name = trim(hc[0].raw);
        if (name.text.empty())
            return text_error(header_line, name.column,
                              "the header line names no table before its first bar");
        t->name = std::string(name.text);
        t->name_pos = {header_line, name.column};
        if (hc.size() < 2)
            return text_error(header_line,
                              current().column + static_cast<int>(current().text.size()),
                              "the header of " + t->name + " names no field");
        for (size_t c = 1; c < hc.size(); ++c) {
            Span f = trim(hc[c].raw);
            if (f.text.empty())
                return text_error(header_line, f.column,
                                  "a column of the header of " + t->name + " names no field");
            // Names that differ only in letter case count as the same field, as keywords do.
            for (const auto& earlier : t->fields)
                if (ascii_lower(earlier.name) == ascii_lower(f.text))
                    return text_error(header_line, f.column,
                                      "the field " + std::string(f.text) +
                                          " stands twice in the header of " + t->name);
            t->fields.push_back({std::string(f.text), {header_line, f.column}});
        }
        // Taken before the cursor moves, since current() would then give the next line, or read
        // past the end if there is none.
        const int header_end = current().column + static_cast<int>(current().text.size());
        ++i_;
        if (at_end())
            return text_error(header_line, header_end,
                              "the table " + t->name + " has no row line under its header");
        // The row must stand directly under its header; a blank line between them is refused, not
        // skipped.
        if (current().text.empty())
            return text_error(header_line + 1, 1,
                              "the table " + t->name + " has no row line under its header");
        const int row_line = line_no();
        Span row_span = current();
        if (ascii_lower(row_span.text) == "endquery" || !has_bar(row_span.text))
            return text_error(row_line, row_span.column,
                              "the table " + t->name + " has no row line under its header");
        auto row = split_cells(row_span, row_line);
        if (!row) return row.error();
        auto& rc = row.value();
        // The count includes the table-name column: "T | A | B |" has 3 columns, so its row needs
        // 3 bars, even for empty entries.
        if (rc.size() != hc.size())
            return text_error(row_line, row_span.column,
                              "the header of " + t->name + " has " + std::to_string(hc.size()) +
                                  " columns, its row " + std::to_string(rc.size()));
        t->row_line = row_line;
        Span op = trim(rc[0].raw);
        t->op_pos = {row_line, op.column};
        if (ascii_lower(op.text) == "delete") {
            t->op = RowOp::Delete;
        } else if (!op.text.empty()) {
            return text_error(row_line, op.column,
                              quoted(op.text) +
                                  " is no row operation: the table-name column of a row holds "
                                  "nothing or delete");
        }
        // Starts at 1 to pass over the operation column. With the counts equal, entry i belongs to
        // field i.
        for (size_t c = 1; c < rc.size(); ++c) {
            auto e = std::make_unique<Entry>();
            EntryParser ep(*e, row_line);
            if (auto s = ep.parse(rc[c].raw); !s) return s.error();
            t->entries.push_back(std::move(e));
        }
        ++i_;
        // The line after the row must be blank, EndQuery or the end of the text. Without this test
        // a second row line would be taken for the header of another table.
        if (!at_end() && !current().text.empty() && ascii_lower(current().text) != "endquery")
            return text_error(line_no(), current().column,
                              "a table has one row line; leave a blank line before the next table");
        return t;
    }

    void skip_blank() {
        while (!at_end() && current().text.empty()) ++i_;
    }
    bool at_end() const { return i_ >= lines_.size(); }
    // Call only when at_end() is false, since the index is not checked. It trims afresh on each
    // call, so a line of spaces counts as blank everywhere.
    Span current() const { return trim({lines_[i_], 1}); }
    int line_no() const { return static_cast<int>(i_) + 1; }

    std::vector<std::string_view> lines_;
    size_t i_ = 0;
};

}  // namespace

// The parser lives only for this call. The query returned keeps its own copies of the texts, so
// `text` need not outlive it.
Result<Query> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace host::qbe
