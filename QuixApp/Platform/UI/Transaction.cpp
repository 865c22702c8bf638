#include "Platform/UI/Transaction.h"

#include "Platform/UI/Animation.h"
#include "Platform/UI/AnimationDriver.h"

#include <memory>
#include <vector>

namespace quix::app {

struct Transaction::CompletionToken::Group {
    // Open transactions and running animations that hold the group.
    int holders { 0 };
    std::function<void()> completion;
    std::shared_ptr<Group> parent;

    void release()
    {
        if (--holders > 0)
            return;
        auto done = std::move(completion);
        completion = nullptr;
        if (done)
            AnimationDriver::shared().runOnNextTick(std::move(done));
        if (auto outer = std::move(parent))
            outer->release();
    }
};

namespace {

struct Frame {
    std::optional<bool> disableActions;
    std::optional<double> duration;
    std::optional<std::optional<TimingFunction>> timing;
    std::shared_ptr<Transaction::CompletionToken::Group> group;
};

std::vector<Frame>& stack()
{
    static thread_local std::vector<Frame> frames;
    return frames;
}

} // namespace

Transaction::CompletionToken::CompletionToken(std::shared_ptr<Group> group)
    : group_(std::move(group))
{
    if (group_)
        ++group_->holders;
}

Transaction::CompletionToken::~CompletionToken()
{
    release();
}

Transaction::CompletionToken::CompletionToken(CompletionToken&& other) noexcept
    : group_(std::move(other.group_))
{
}

Transaction::CompletionToken& Transaction::CompletionToken::operator=(CompletionToken&& other) noexcept
{
    if (this != &other) {
        release();
        group_ = std::move(other.group_);
    }
    return *this;
}

void Transaction::CompletionToken::release()
{
    if (auto group = std::move(group_))
        group->release();
}

void Transaction::begin()
{
    Frame frame;
    frame.group = std::make_shared<CompletionToken::Group>();
    frame.group->holders = 1;   // the open transaction itself
    if (!stack().empty()) {
        // The outer transaction's completion waits for the inner one's
        // animations too.
        frame.group->parent = stack().back().group;
        ++frame.group->parent->holders;
    }
    stack().push_back(std::move(frame));
}

void Transaction::commit()
{
    if (stack().empty())
        return;
    auto group = std::move(stack().back().group);
    stack().pop_back();
    group->release();
}

bool Transaction::disableActions()
{
    for (auto it = stack().rbegin(); it != stack().rend(); ++it) {
        if (it->disableActions)
            return *it->disableActions;
    }
    return false;
}

void Transaction::setDisableActions(bool disable)
{
    if (!stack().empty())
        stack().back().disableActions = disable;
}

double Transaction::animationDuration()
{
    for (auto it = stack().rbegin(); it != stack().rend(); ++it) {
        if (it->duration)
            return *it->duration;
    }
    return 0.25;
}

void Transaction::setAnimationDuration(double seconds)
{
    if (!stack().empty())
        stack().back().duration = seconds;
}

std::optional<TimingFunction> Transaction::animationTimingFunction()
{
    for (auto it = stack().rbegin(); it != stack().rend(); ++it) {
        if (it->timing)
            return *it->timing;
    }
    return std::nullopt;
}

void Transaction::setAnimationTimingFunction(std::optional<TimingFunction> function)
{
    if (!stack().empty())
        stack().back().timing = function;
}

void Transaction::setCompletionBlock(std::function<void()> completion)
{
    if (!stack().empty())
        stack().back().group->completion = std::move(completion);
}

void Transaction::perform(const Settings& settings, const std::function<void()>& changes)
{
    begin();
    if (settings.duration)
        setAnimationDuration(*settings.duration);
    if (settings.timingFunction)
        setAnimationTimingFunction(settings.timingFunction);
    if (settings.disableActions)
        setDisableActions(true);
    if (settings.completion)
        setCompletionBlock(settings.completion);
    try {
        changes();
    } catch (...) {
        commit();
        throw;
    }
    commit();
}

Transaction::CompletionToken Transaction::joinCurrent()
{
    if (stack().empty())
        return {};
    return CompletionToken(stack().back().group);
}

} // namespace quix::app
