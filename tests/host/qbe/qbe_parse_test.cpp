// The QBE parser, driven by the case files qbe_cases/parser*.txt: each case is
// a query text with its expected tree, or its expected error and position.
#include "host/qbe/qbe_parse.h"

#include <sstream>

#include <gtest/gtest.h>

#include "temp_dir.h"

using namespace host::qbe;

namespace {

// A non-empty tree makes the test expect a successful parse. With an empty one it expects a
// failure and checks line, column and message instead.
struct Case {
    std::string name;
    std::string text;
    std::string tree;  // expected tree, or
    int line = 0, column = 0;
    std::string message;  // part of the expected error
};

// Reads the files line by line as a small state machine: a "=== " header opens a case in any
// state, and a "--- " line ends its text and decides which expectation follows.
std::vector<Case> load_cases() {
    // The newline between the two files keeps the first header of the second from being glued to
    // an unfinished last line of the first.
    std::istringstream in(testing_support::read_file(QBE_CASES_DIR "/parser.txt") + "\n" +
                          testing_support::read_file(QBE_CASES_DIR "/parser_bands.txt"));
    std::vector<Case> cases;
    enum { Outside, Text, Tree, Message } state = Outside;
    std::vector<std::string> text;
    // Joins the lines with newlines between them but none at the end: "A" and "B" become "A\nB".
    auto end_text = [&] {
        for (size_t i = 0; i < text.size(); ++i) cases.back().text += (i ? "\n" : "") + text[i];
    };
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("=== ", 0) == 0) {
            cases.push_back({line.substr(4), "", "", 0, 0, ""});
            text.clear();
            state = Text;
        } else if (state == Text && line == "--- tree") {
            end_text();
            state = Tree;
        } else if (state == Text && line.rfind("--- error ", 0) == 0) {
            end_text();
            std::sscanf(line.c_str() + 10, "%d:%d", &cases.back().line, &cases.back().column);
            state = Message;
        } else if (state == Text) {
            // Blank lines and lines starting with # are kept here, unlike in a tree, since
            // dropping them would shift the expected error positions.
            text.push_back(line);
        } else if (state == Tree && !line.empty() && line[0] != '#') {
            // Each line gets its newline back because the tree is compared with to_string() as a
            // whole.
            cases.back().tree += line + "\n";
        } else if (state == Message && !line.empty()) {
            cases.back().message = line;
            // One message line is enough; what follows is ignored until the next header.
            state = Outside;
        }
    }
    return cases;
}

class ParserCase : public testing::TestWithParam<Case> {};

TEST_P(ParserCase, GivesTheTreeOrTheError) {
    const Case& c = GetParam();
    auto q = parse(c.text);
    if (!c.tree.empty()) {
        ASSERT_TRUE(q) << q.error().text();
        EXPECT_EQ(q->to_string(), c.tree);
    } else {
        ASSERT_FALSE(q) << "parsed as:\n" << q->to_string();
        EXPECT_EQ(q.error().line, c.line) << q.error().text();
        EXPECT_EQ(q.error().column, c.column) << q.error().text();
        EXPECT_NE(q.error().text().find(c.message), std::string::npos) << q.error().text();
    }
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string n;
    // Test names may hold only letters, digits and underscores, and must be unique: "a-b" and "a
    // b" would both become "a_b". The cast is needed because isalnum is undefined for negative
    // char values.
    for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(CaseFile, ParserCase, testing::ValuesIn(load_cases()), case_name);

// Guards against a case file that the loader reads as nothing.
TEST(Parser, CaseFileIsRead) { EXPECT_FALSE(load_cases().empty()); }

}  // namespace
