// The host's message boxes behind one interface, so that every question a box
// asks can be answered by a test instead of a user.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace host::ui {

class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // A stop box with an OK button; returns once the user has closed it.
    virtual void msgStop(std::string_view title, std::string_view text) = 0;
    // An information box with an OK button; returns once the user has closed it.
    virtual void msginfo(std::string_view title, std::string_view text) = 0;
    // Returns the caption of the button pressed: "Yes", "No" or "Cancel"
    // ("Cancel" too when the box is closed by its window controls).
    virtual std::string msgYesNoCancel(std::string_view title, std::string_view question) = 0;
    // The window form of errorshow: an error box holding the host's error report.
    virtual void errorshow(std::string_view report) = 0;
    // A box that offers commands beside Close: returns the caption of the one
    // pressed, "" when the box is closed. Offers nothing where no box is shown.
    virtual std::string offer(std::string_view title, std::string_view text,
                              const std::vector<std::string>& commands) {
        (void)title, (void)text, (void)commands;
        return {};
    }
};

// The real boxes, modal over `parent`. While a box is up the pointer is the
// arrow, whatever shape a running method has set; the shape comes back after.
class QtMessageBoxes : public MessageBoxes {
  public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : parent_(parent) {}
    void set_parent(QWidget* parent) { parent_ = parent; }

    void msgStop(std::string_view title, std::string_view text) override;
    void msginfo(std::string_view title, std::string_view text) override;
    std::string msgYesNoCancel(std::string_view title, std::string_view question) override;
    void errorshow(std::string_view report) override;
    std::string offer(std::string_view title, std::string_view text,
                      const std::vector<std::string>& commands) override;

  private:
    QWidget* parent_;
};

// The title of the error box that errorshow shows.
inline constexpr const char* k_errorshow_title = "Error report";

}  // namespace host::ui
