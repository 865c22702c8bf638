#pragma once

// The updater's own notices (no update found, an updater error, a release
// that the system's package manager installs) as the application's alerts:
// queued, and shown one at a time through a question presenter of their
// own. An alert waits while another question is up, and while no window can
// host it, until a window becomes key.

#include "Shell/QuestionPresenter.h"

#include "Platform/Foundation/Cancellable.h"
#include "Platform/UI/Alert.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quix::app::shell {

class UpdateUserDriver {
public:
    UpdateUserDriver();
    ~UpdateUserDriver();

    UpdateUserDriver(const UpdateUserDriver&) = delete;
    UpdateUserDriver& operator=(const UpdateUserDriver&) = delete;

    [[nodiscard]] QuestionPresenter& questions() { return questions_; }

    // The acknowledgement is called as soon as the alert is queued.
    void showUpdateNotFound(std::optional<std::string> description, std::optional<std::string> suggestion,
        const std::function<void()>& acknowledgement);
    void showUpdaterError(const std::string& description, std::optional<std::string> suggestion,
        const std::function<void()>& acknowledgement);
    // Any other notice of the updater; `reply` gets the chosen button's
    // response.
    void showNotice(Alert alert, std::function<void(int response)> reply = {});

    [[nodiscard]] std::size_t pendingCount() const { return pending_.size(); }

private:
    struct Pending {
        Alert alert;
        std::function<void(int)> reply;
    };
    void enqueue(Alert alert, std::function<void(int)> reply = {});
    void showNextAlert();

    QuestionPresenter questions_;
    std::deque<Pending> pending_;
    std::shared_ptr<UpdateUserDriver*> self_ { std::make_shared<UpdateUserDriver*>(this) };
    Cancellable windowObserver_;
};

} // namespace quix::app::shell
