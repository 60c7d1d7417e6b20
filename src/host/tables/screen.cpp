// The recording screen.
#include "screen.h"

namespace host {

// Keeps an ordered log of screen calls in place of drawing anything. Each operation appends its
// entry first and then passes the text to its sink, if one is set, so a sink already finds its own
// call in the log. The message and beep queries are worked out from that log, while the status
// line and pointer shape are kept apart as latest values.
void RecordingScreen::message(std::string_view text) {
    calls_.push_back({ScreenCall::Kind::Message, std::string(text)});
    status_ = text;
    if (on_message) on_message(text);
}

void RecordingScreen::beep() { calls_.push_back({ScreenCall::Kind::Beep, ""}); }

void RecordingScreen::setmouseshape(MouseShape shape) {
    calls_.push_back({ScreenCall::Kind::MouseShape, "", shape});
    shape_ = shape;
}

void RecordingScreen::errorshow(const ErrorState& errors) {
    auto report = errors.report();
    calls_.push_back({ScreenCall::Kind::ErrorShow, report});
    if (on_errorshow) on_errorshow(report);
}

bool RecordingScreen::open_tableview(const std::filesystem::path& table,
                                     std::string_view host_path) {
    calls_.push_back({ScreenCall::Kind::TableView, table.string()});
    // Without a sink the view counts as opened.
    return on_tableview ? on_tableview(table, host_path) : true;
}

std::vector<std::string> RecordingScreen::messages() const {
    std::vector<std::string> out;
    for (const auto& c : calls_)
        if (c.kind == ScreenCall::Kind::Message) out.push_back(c.text);
    return out;
}

int RecordingScreen::beeps() const {
    int n = 0;
    for (const auto& c : calls_) n += c.kind == ScreenCall::Kind::Beep;
    return n;
}

}  // namespace host
