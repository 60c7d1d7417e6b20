// The screen operations that the comparison run and the scripts use: status
// line, pointer, beep, error report and table views. The desktop program gives
// the Qt implementation; tests and the command line use RecordingScreen.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "error_state.h"

namespace host {

enum class MouseShape { Wait, Arrow };

class Screen {
  public:
    virtual ~Screen() = default;
    // The status line shows `text` at once, until the next message; "" clears it.
    virtual void message(std::string_view text) = 0;
    virtual void beep() = 0;
    virtual void setmouseshape(MouseShape shape) = 0;
    // Shows the host's report of the error in `errors`.
    virtual void errorshow(const ErrorState& errors) = 0;
    // Opens a view of the table at `table` (named `host_path` by the caller) that
    // stays open after the calling method ends. Returns false when it cannot.
    virtual bool open_tableview(const std::filesystem::path& table, std::string_view host_path) = 0;
};

// One call made on a screen, as recorded.
struct ScreenCall {
    enum class Kind { Message, Beep, MouseShape, ErrorShow, TableView } kind;
    std::string text;  // the message, the error report, or the table's path
    MouseShape shape = MouseShape::Arrow;

    bool operator==(const ScreenCall&) const = default;
};

// Records every call; optionally echoes them (the command line's --verbose,
// error reports on standard error) through the given sinks.
class RecordingScreen : public Screen {
  public:
    void message(std::string_view text) override;
    void beep() override;
    void setmouseshape(MouseShape shape) override;
    void errorshow(const ErrorState& errors) override;
    bool open_tableview(const std::filesystem::path& table, std::string_view host_path) override;

    const std::vector<ScreenCall>& calls() const { return calls_; }
    std::vector<std::string> messages() const;
    int beeps() const;
    MouseShape shape() const { return shape_; }
    const std::string& status_line() const { return status_; }

    std::function<void(std::string_view)> on_message;    // every status-line text
    std::function<void(std::string_view)> on_errorshow;  // every error report
    std::function<bool(const std::filesystem::path&, std::string_view)> on_tableview;

  private:
    std::vector<ScreenCall> calls_;
    MouseShape shape_ = MouseShape::Arrow;
    std::string status_;
};

}  // namespace host
