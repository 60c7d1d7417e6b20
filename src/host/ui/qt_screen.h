// The Qt implementation of the host's screen operations: the status line of
// the host window, the pointer, the beep, the error box and table views.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/tables/screen.h"

class QLabel;

namespace host::ui {

class MessageBoxes;

class QtScreen : public Screen {
  public:
    QtScreen(QLabel* status_line, MessageBoxes& boxes);
    // Restores the pointer if a wait shape is still set.
    ~QtScreen() override;
    QtScreen(const QtScreen&) = delete;
    QtScreen& operator=(const QtScreen&) = delete;

    void message(std::string_view text) override;
    void beep() override;
    void setmouseshape(MouseShape shape) override;
    void errorshow(const ErrorState& errors) override;
    bool open_tableview(const std::filesystem::path& table, std::string_view host_path) override;

    std::string status_line() const;
    MouseShape shape() const { return shape_; }
    int beeps() const { return beeps_; }
    // Every text given to message, in order (the tests read the steps of a run).
    const std::vector<std::string>& messages() const { return messages_; }

    // Told each text given to message, once it shows (tests stop a run at a step).
    std::function<void(std::string_view)> on_message;
    // Opens a table view; set by the host window.
    std::function<bool(const std::filesystem::path&, std::string_view)> tableview_opener;

  private:
    QLabel* status_;
    MessageBoxes* boxes_;
    MouseShape shape_ = MouseShape::Arrow;
    bool overridden_ = false;
    int beeps_ = 0;
    std::vector<std::string> messages_;
};

}  // namespace host::ui
