// The comparison's query texts, composed from their fixed pieces and the
// example-element variables f1 to f5, character for character.
#pragma once

#include <string>
#include <vector>

#include "host/tables/fields.h"

namespace dircomp {

// The five compare fields as the main page holds them: the label text when
// ticked ("Name", "Size", ...), blank ("") when not. `xcontent` is "Content"
// when contents are compared too (a host setting, or --fields content).
struct CompareFields {
    std::string xname, xsize, xattributes, xdate, xtime;
    std::string xcontent{};

    // The text of a field that can be chosen (FieldInfo::choice), by its
    // place in the fields' table; nullptr for any other.
    std::string* ticked(host::FieldId f);
    const std::string* ticked(host::FieldId f) const;
    // Whether the field is compared: chosen, and ticked.
    bool compares(host::FieldId f) const {
        const std::string* t = ticked(f);
        return t && !t->empty();
    }
};

// The example-element variables: "_f1".."_f5" for a ticked field, "" otherwise.
// `f6` is "_f6" when contents are compared: the texts then carry a sixth
// column, Content; with it empty they are exactly the five-field texts.
struct ExampleElements {
    std::string f1, f2, f3, f4, f5;
    std::string f6{};
};

ExampleElements set_query_options(const CompareFields& fields);

// One more column of the three matching texts, for a field that an option adds
// to the listings: the field, the element that links it, and what directory
// two's row holds under it where directory two is matched (q0 and q2): the
// element when `two` is empty, else a condition on it. Directory one's rows and
// FILE0.DB's hold the element (FILE0.DB holds directory one's own records, so
// q1 matches them exactly). A leading column stands before Name, so that the
// answer FILE0.DB is ordered by it first; the others stand after Time.
struct MatchColumn {
    std::string field;
    std::string element;
    std::string two;
    bool leading = false;
};
using MatchColumns = std::vector<MatchColumn>;

std::string dir_one_subdir_delete_query();                                             // qf1.qbe
std::string dir_two_subdir_delete_query();                                             // qf2.qbe
std::string duplicates_query(const ExampleElements& e, const MatchColumns& x = {});    // q0.qbe
std::string dir_one_only_query(const ExampleElements& e, const MatchColumns& x = {});  // q1.qbe
std::string dir_two_only_query(const ExampleElements& e, const MatchColumns& x = {});  // q2.qbe

}  // namespace dircomp
