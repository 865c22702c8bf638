#pragma once

// The application's one place for questions: at most one is on screen at a
// time. A question asked while another is up is refused (showAlert answers
// false and shows nothing), so that a repeated request, such as a second
// quit, never stacks a second alert on the first.
//
// The alert goes over the presenting window as a sheet, or on its own when no
// window can host it. Tests install `answerAlert` to answer without showing
// anything; the answer still arrives from the main queue, as a click would.

#include "Platform/UI/Alert.h"

#include <functional>
#include <memory>
#include <optional>

namespace quix::app {

class Window;

namespace shell {

class QuestionPresenter {
public:
    QuestionPresenter();
    ~QuestionPresenter();

    QuestionPresenter(const QuestionPresenter&) = delete;
    QuestionPresenter& operator=(const QuestionPresenter&) = delete;

    // The window a question would be shown on, or null; set by the owner of
    // the windows.
    std::function<Window*()> presentingWindow;
    // Answers questions in place of the user (tests): given the alert, the
    // response, or nothing to show it after all.
    std::function<std::optional<int>(const Alert&)> answerAlert;
    // Told whenever `isAsking` changes.
    std::function<void()> askingChanged;

    [[nodiscard]] bool isAsking() const { return asking_; }

    // Shows the alert unless a question is already up; answers whether it
    // was shown. The completion gets the response (the first button's is
    // 1000) later, from the main loop, never inside this call.
    bool showAlert(const Alert& alert, std::function<void(int response)> completion);

private:
    void setAsking(bool asking);

    bool asking_ { false };
    std::shared_ptr<bool> alive_ { std::make_shared<bool>(true) };
};

} // namespace shell
} // namespace quix::app
