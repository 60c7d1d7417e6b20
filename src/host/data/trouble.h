// Trouble met on the way that does not stop a comparison: an entry that could
// not be read is named, with the side it is on and why, and the run goes on.
#pragma once

#include <string>
#include <vector>

namespace host {

struct Trouble {
    int side = 0;        // 1 or 2: the directory the entry is in
    std::string name;    // the entry's Name
    std::string reason;  // why, in the user's words ("permission denied")

    bool operator==(const Trouble&) const = default;
};

using TroubleList = std::vector<Trouble>;

}  // namespace host
