// The registry of forms.
#include "form_registry.h"

#include "host/os/text.h"

namespace host::ui {

// Looks forms up by lower-cased file name: "C:\a\OUTPICK.FSL" is cut after its last separator and
// found as "outpick.fsl". Lookups cut the path but add does not, so add needs a bare file name.
std::string FormRegistry::file_name_of(std::string_view path) {
    const auto cut = path.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void FormRegistry::add(std::string file_name, Factory make, bool dialog) {
    // Taken before file_name is moved from.
    auto key = ascii_lower(file_name);
    forms_[key] = Entry{std::move(file_name), std::move(make), dialog};
}

// The pointer leads into the map's entry, so adding the same name again changes the factory behind
// it.
const FormRegistry::Factory* FormRegistry::find(std::string_view path) const {
    auto it = forms_.find(ascii_lower(file_name_of(path)));
    return it == forms_.end() ? nullptr : &it->second.make;
}

bool FormRegistry::is_dialog(std::string_view file_name) const {
    auto it = forms_.find(ascii_lower(file_name_of(file_name)));
    return it != forms_.end() && it->second.dialog;
}

std::vector<std::string> FormRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& [k, e] : forms_) out.push_back(e.name);
    return out;
}

}  // namespace host::ui
