// The comparison's query texts, composed from their fixed pieces and the
// example-element variables f1 to f5, character for character.
#pragma once

#include <string>

namespace dircomp {

// The five compare fields as the main page holds them: the label text when
// ticked ("Name", "Size", ...), blank ("") when not. `xcontent` is "Content"
// when contents are compared too (a host setting, or --fields content).
struct CompareFields {
    std::string xname, xsize, xattributes, xdate, xtime;
    std::string xcontent{};
};

// The example-element variables: "_f1".."_f5" for a ticked field, "" otherwise.
// `f6` is "_f6" when contents are compared: the texts then carry a sixth
// column, Content; with it empty they are exactly the five-field texts.
struct ExampleElements {
    std::string f1, f2, f3, f4, f5;
    std::string f6{};
};

ExampleElements set_query_options(const CompareFields& fields);

std::string dir_one_subdir_delete_query();                    // qf1.qbe
std::string dir_two_subdir_delete_query();                    // qf2.qbe
std::string duplicates_query(const ExampleElements& e);       // q0.qbe
std::string dir_one_only_query(const ExampleElements& e);     // q1.qbe
std::string dir_two_only_query(const ExampleElements& e);     // q2.qbe

}  // namespace dircomp
