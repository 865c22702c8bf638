#include "Shell/QuestionPresenter.h"

#include "Platform/Foundation/MainQueue.h"

namespace quix::app::shell {

QuestionPresenter::QuestionPresenter() = default;

QuestionPresenter::~QuestionPresenter() = default;

void QuestionPresenter::setAsking(bool asking)
{
    if (asking_ == asking)
        return;
    asking_ = asking;
    if (askingChanged) {
        auto changed = askingChanged;
        changed();
    }
}

bool QuestionPresenter::showAlert(const Alert& alert, std::function<void(int response)> completion)
{
    if (asking_)
        return false;
    std::weak_ptr<bool> alive = alive_;
    auto finish = [this, alive, completion = std::move(completion)](int response) {
        if (alive.expired())
            return;
        setAsking(false);
        if (completion)
            completion(response);
    };
    if (answerAlert) {
        if (const auto answer = answerAlert(alert)) {
            setAsking(true);
            MainQueue::shared().async([finish, response = *answer] { finish(response); });
            return true;
        }
    }
    setAsking(true);
    alert.beginSheetModal(presentingWindow ? presentingWindow() : nullptr, std::move(finish));
    return true;
}

} // namespace quix::app::shell
