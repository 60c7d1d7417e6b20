// The printer and its formats over rows given here: every record in order,
// a source's failure, fields from outside escaped, CSV's trouble rows.
#include <array>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output_formats.h"

using namespace dircomp;

namespace {

using Record = std::array<std::string, ListRow::Fields>;

// Records as a table gives them; an empty text is a blank field. Reading
// fails after `fail_after` records.
class GivenRows : public RowSource {
  public:
    explicit GivenRows(std::vector<Record> records, std::size_t fail_after = SIZE_MAX)
        : records_(std::move(records)), fail_after_(fail_after) {}

    std::size_t rows() const override { return records_.size(); }
    bool in_memory() const override { return true; }

    host::Status read(const Sink& sink) const override {
        for (std::size_t i = 0; i < records_.size(); ++i) {
            if (i == fail_after_)
                return host::Error{"Cannot read the list", "record " + std::to_string(i)};
            ListRow row;
            for (int k = 0; k < ListRow::Fields; ++k) {
                row.text[k] = records_[i][k];
                row.blank[k] = records_[i][k].empty();
            }
            sink(row);
        }
        return {};
    }

  private:
    std::vector<Record> records_;
    std::size_t fail_after_;
};

const OutputFormat k_formats[] = {OutputFormat::Text, OutputFormat::Csv, OutputFormat::Json};

std::string printed(OutputFormat format, const std::vector<const RowSource*>& lists,
                    const std::vector<host::Trouble>& trouble = {}) {
    static const ListInfo infos[] = {
        {"List of files in Both directories", "both"},
        {"List of files in Directory ONE only", "one_only"},
        {"List of files in Directory TWO only", "two_only"},
    };
    std::vector<PrintedList> pl;
    for (std::size_t i = 0; i < lists.size(); ++i) pl.push_back({infos[i], lists[i]});
    std::ostringstream o;
    auto f = make_format(format);
    auto s = print_rows(*f, o, pl, "/one", "/two", trouble);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return o.str();
}

std::vector<Record> records(std::size_t n) {
    std::vector<Record> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back({"n" + std::to_string(i), std::to_string(i * 7), i % 3 ? "" : "d", "2024-01-02",
                     "03:04:05"});
    return v;
}

// Lists longer than what is gathered before a write: every record once, in
// order, and each JSON array's first record without the comma between them.
TEST(Printer, LongListsComeOutWholeAndInOrder) {
    const GivenRows big(records(40000)), none({});
    for (OutputFormat f : k_formats) {
        SCOPED_TRACE(static_cast<int>(f));
        const std::string out = printed(f, {&big, &none, &big});
        std::size_t at = 0;
        for (std::size_t i = 0; i < 40000; i += 997) {
            at = out.find("n" + std::to_string(i) + (f == OutputFormat::Json ? "\"" : ""), at);
            ASSERT_NE(at, std::string::npos) << i;
        }
        const auto third = out.rfind(f == OutputFormat::Text ? "TWO only" : "two_only");
        EXPECT_NE(out.find("n39999", third), std::string::npos);
        EXPECT_EQ(out.find("[,"), std::string::npos);
    }
}

TEST(Printer, AFailedReadFailsThePrinting) {
    const GivenRows rows(records(40000), 25000);
    for (OutputFormat f : k_formats) {
        std::ostringstream o;
        auto format = make_format(f);
        auto s = print_rows(*format, o, {{{"List", "both"}, &rows}}, "/one", "/two", {});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), "Cannot read the list: record 25000");
    }
}

// Attributes, Date and Time as a forged snapshot, standard input or another
// machine may give them: in text and CSV they come out escaped as names are,
// so nothing but the record's own line end reaches a terminal raw, and the
// text columns stay aligned on what is shown.
TEST(Printer, FieldsFromOutsideAreEscapedInTextAndCsv) {
    const Record forged = {"plain", "1", "d\x1b[2J", "2024-01-01\r\nList of files (0)",
                           "12:00\x07\xc2\x9b"};
    const GivenRows one({forged}), none({});
    const std::vector<host::Trouble> trouble = {{2, "sub", "gone\x1b]0;title\x07", true}};
    for (OutputFormat f : {OutputFormat::Text, OutputFormat::Csv}) {
        SCOPED_TRACE(static_cast<int>(f));
        const std::string out = printed(f, {&one, &none, &none}, trouble);
        for (char c : out)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c) << out;
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;  // a C1 control
        for (const char* shown : {"d\\x1b[2J", "2024-01-01\\r\\nList", "12:00\\x07\\xc2\\x9b"})
            EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    }
    const std::string text = printed(OutputFormat::Text, {&one, &none, &none}, trouble);
    const std::size_t heading = text.find("Name  "), record = text.find("plain");
    EXPECT_EQ(text.find("Time", heading) - heading, text.find("12:00", record) - record);
    EXPECT_NE(text.find("gone\\x1b]0;title\\x07"), std::string::npos);
}

// Every CSV record has the header's eight fields and ends in LF; a trouble
// row keeps its side and reason, as JSON's trouble does.
TEST(Printer, CsvTroubleRowsKeepSideAndReason) {
    const GivenRows both({{"a,b", "1", "", "2024-01-02", "03:04:05"}}), none({}),
        two({{"x", "2", "d", "2024-01-02", "03:04:05"}});
    const std::vector<host::Trouble> trouble = {
        {1, "photos/private", "Permission denied", true},
        {2, "odd\nname", "Input/output error, twice", false},
    };
    EXPECT_EQ(printed(OutputFormat::Csv, {&both, &none, &two}, trouble),
              "List,Name,Size,Attributes,Date,Time,Side,Reason\n"
              "both,\"a,b\",1,,2024-01-02,03:04:05,,\n"
              "two_only,x,2,d,2024-01-02,03:04:05,,\n"
              "trouble,photos/private,,,,,one,Permission denied\n"
              "trouble,\"odd\nname\",,,,,two,\"Input/output error, twice\"\n");
}

}  // namespace

// Every format prints the file list's fields as the fields' table has them:
// its names in its order (text headings, CSV header, JSON members), a number
// field bare and every other quoted in JSON.
TEST(Printer, EveryFormatPrintsTheFieldsOfTheFieldsTable) {
    Record r;
    std::string heading = "List", members;
    for (int k = 0; k < ListRow::Fields; ++k) {
        const host::FieldInfo& f = host::k_fields[k];
        const bool number = f.printed == host::Printed::Number;
        r[static_cast<std::size_t>(k)] = number ? std::to_string(100 + k) : "v" + std::to_string(k);
        heading += std::string(",") + f.name;
        members += std::string(k ? ", \"" : "\"") + f.name + "\": " +
                   (number ? r[static_cast<std::size_t>(k)]
                           : "\"" + r[static_cast<std::size_t>(k)] + "\"");
    }
    const GivenRows one({r}), none({});
    const std::string csv = printed(OutputFormat::Csv, {&one, &none, &none});
    EXPECT_EQ(csv.substr(0, csv.find('\n')), heading + ",Side,Reason");
    EXPECT_NE(printed(OutputFormat::Json, {&one, &none, &none}).find("{" + members + "}"),
              std::string::npos)
        << members;
    EXPECT_NE(printed(OutputFormat::Jsonl, {&one, &none, &none})
                  .find("{\"list\": \"both\", " + members + "}\n"),
              std::string::npos)
        << members;
    const std::string text = printed(OutputFormat::Text, {&one, &none, &none});
    std::size_t at = text.find('\n');
    for (int k = 0; k < ListRow::Fields; ++k) {
        at = text.find(host::k_fields[k].name, at);
        ASSERT_NE(at, std::string::npos) << host::k_fields[k].name << "\n" << text;
    }
}
