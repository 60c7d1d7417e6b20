// Message boxes for tests: questions are answered from a queue of scripted
// answers, every box shown is recorded, and a question with no answer scripted
// fails the test (answering "Cancel") instead of blocking.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/ui/message_boxes.h"

namespace testing_support {

class ScriptedBoxes : public host::ui::MessageBoxes {
  public:
    enum class Kind { Stop, Info, YesNoCancel, ErrorShow, Offer };
    struct Shown {
        Kind kind;
        std::string title, text;
    };

    void answer(std::string a) { answers_.push_back(std::move(a)); }
    // The command an offer box is to take; an offer with none scripted is closed.
    void take_offer(std::string command) { offers_.push_back(std::move(command)); }
    const std::vector<Shown>& shown() const { return shown_; }
    int count(Kind k) const {
        int n = 0;
        for (const auto& s : shown_) n += s.kind == k;
        return n;
    }
    std::size_t unanswered() const { return answers_.size(); }

    void msgStop(std::string_view title, std::string_view text) override {
        shown_.push_back({Kind::Stop, std::string(title), std::string(text)});
    }
    void msginfo(std::string_view title, std::string_view text) override {
        shown_.push_back({Kind::Info, std::string(title), std::string(text)});
    }
    std::string msgYesNoCancel(std::string_view title, std::string_view q) override {
        shown_.push_back({Kind::YesNoCancel, std::string(title), std::string(q)});
        if (answers_.empty()) {
            ADD_FAILURE() << "a question with no scripted answer: " << title << ": " << q;
            return "Cancel";
        }
        auto a = answers_.front();
        answers_.pop_front();
        return a;
    }
    void errorshow(std::string_view report) override {
        shown_.push_back({Kind::ErrorShow, host::ui::k_errorshow_title, std::string(report)});
        if (on_errorshow) on_errorshow();
    }
    std::string offer(std::string_view title, std::string_view text,
                      const std::vector<std::string>& commands) override {
        std::string all(text);
        for (const auto& c : commands) all += "\n[" + c + "]";
        shown_.push_back({Kind::Offer, std::string(title), all});
        if (offers_.empty()) return {};
        auto a = offers_.front();
        offers_.pop_front();
        return a;
    }
    // Called while an error report is shown.
    std::function<void()> on_errorshow;

  private:
    std::deque<std::string> answers_, offers_;
    std::vector<Shown> shown_;
};

}  // namespace testing_support
