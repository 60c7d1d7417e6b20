// The forms the program carries, keyed by file name whatever its letter case
// ("cmpmain.fsl", "OUTPICK.FSL"). Each layer adds its own forms.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host::ui {

class Form;
class HostWindow;

class FormRegistry {
  public:
    using Factory = std::function<std::unique_ptr<Form>(HostWindow&)>;

    // `dialog`: the form is meant to be opened with openasDialog (the
    // screenshots render it so). A second add under the same name replaces the first.
    void add(std::string file_name, Factory make, bool dialog = false);
    // The factory for the file name of `path` (the part after the last '\', '/'
    // or ':'), or nullptr when the program carries no such form.
    const Factory* find(std::string_view path) const;
    bool is_dialog(std::string_view file_name) const;
    // The file names, as added, in name order.
    std::vector<std::string> names() const;

    // The file name part of a host path.
    static std::string file_name_of(std::string_view path);

  private:
    struct Entry {
        std::string name;
        Factory make;
        bool dialog;
    };
    std::map<std::string, Entry> forms_;  // keyed by the lower-case name
};

}  // namespace host::ui
