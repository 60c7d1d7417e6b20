// Errors as values: what failed, where, and why. Every operation of the host's
// data side reports failure through these instead of throwing.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace host {

struct Error {
    std::string what;  // what failed, in the user's words ("Cannot open table FILES1.DB")
    std::string why;   // the reason ("the file is not a table")
    int line = 0;      // position in a query text, 1-based; 0 when not about a text
    int column = 0;
    int code = 0;  // the library's own code (SQLite's extended result code); 0 when none

    // One line a user can act on: "what: why (line L, column C)".
    std::string text() const;
};

class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error e) : error_(std::move(e)) {}  // NOLINT: implicit on purpose
    static Status ok() { return {}; }

    bool is_ok() const { return !error_; }
    explicit operator bool() const { return is_ok(); }
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T v) : v_(std::move(v)) {}      // NOLINT
    Result(Error e) : v_(std::move(e)) {}  // NOLINT
    Result(Status s) : v_(s.error()) {}    // NOLINT: only from a failed status

    bool is_ok() const { return v_.index() == 0; }
    explicit operator bool() const { return is_ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // By value, so that `for (auto& x : f().value())` does not dangle.
    T value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const Error& error() const { return std::get<1>(v_); }
    Status status() const { return is_ok() ? Status() : Status(error()); }

  private:
    std::variant<T, Error> v_;
};

}  // namespace host
