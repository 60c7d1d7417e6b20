// The host's error state: the error that made the last failing operation fail,
// kept until the next failure so that errorshow can report it.
#pragma once

#include <optional>

#include "host/os/result.h"

namespace host {

class ErrorState {
  public:
    void set(Error e) { last_ = std::move(e); }
    void clear() { last_.reset(); }
    bool has_error() const { return last_.has_value(); }
    const std::optional<Error>& last() const { return last_; }

    // The report errorshow gives: the text of the last error, or a plain note.
    std::string report() const { return last_ ? last_->text() : "No error has been recorded."; }

  private:
    std::optional<Error> last_;
};

}  // namespace host
