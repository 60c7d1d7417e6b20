// The page of the dialog OUTPICK: the question, today's date and the time,
// and the buttons "Printer", "Screen" and "Cancel", each of which hands its
// caption back through formReturn. The page never closes itself.
#pragma once

#include <functional>
#include <string>

#include <QDateTime>
#include <QWidget>

namespace dircomp {

inline constexpr const char* k_outpick_path = ":work:OUTPICK.FSL";
inline constexpr const char* k_outpick_title = "Select Report Destination";
inline constexpr const char* k_outpick_question = "Send Report to the Printer, Screen or Cancel?";

class OutpickPage : public QWidget {
  public:
    // `now` fills Today and Now (the locale's short date and time formats);
    // they are not refreshed while the page stays open.
    explicit OutpickPage(QWidget* parent = nullptr,
                         const QDateTime& now = QDateTime::currentDateTime());

    // Called with "Printer", "Screen" or "Cancel" when that button is pressed.
    // The wiring connects it to the runtime's formReturn.
    void set_form_return(std::function<void(const std::string&)> form_return);

  private:
    std::function<void(const std::string&)> form_return_;
};

}  // namespace dircomp
