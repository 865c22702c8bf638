#pragma once

// Groups layer changes and sets how their implicit animations run. Outside
// any begin/commit an implicit transaction applies: actions enabled, 0.25 s,
// the default curve. Nested transactions inherit what they do not set.
//
// A completion runs once every animation added while its transaction (or
// one nested in it) was open has stopped; with none, on the animation
// driver's next tick after the commit.

#include "Platform/UI/TimingFunction.h"

#include <functional>
#include <memory>
#include <optional>

namespace quix::app {

class Transaction {
public:
    static void begin();
    // Ends the innermost transaction; without one it does nothing.
    static void commit();

    [[nodiscard]] static bool disableActions();
    static void setDisableActions(bool disable);
    [[nodiscard]] static double animationDuration();
    static void setAnimationDuration(double seconds);
    // The curve of implicit animations; nothing gives the default curve.
    [[nodiscard]] static std::optional<TimingFunction> animationTimingFunction();
    static void setAnimationTimingFunction(std::optional<TimingFunction> function);
    static void setCompletionBlock(std::function<void()> completion);

    // Runs `changes` in a transaction of its own with the given settings.
    struct Settings {
        std::optional<double> duration;
        std::optional<TimingFunction> timingFunction;
        bool disableActions { false };
        std::function<void()> completion;
    };
    static void perform(const Settings& settings, const std::function<void()>& changes);

    // For the toolkit: the completion group an animation added now belongs
    // to. The token is released when the animation stops.
    class CompletionToken {
    public:
        CompletionToken() = default;
        ~CompletionToken();
        CompletionToken(CompletionToken&&) noexcept;
        CompletionToken& operator=(CompletionToken&&) noexcept;
        CompletionToken(const CompletionToken&) = delete;
        CompletionToken& operator=(const CompletionToken&) = delete;

        void release();

        // The transaction's side of the token, defined where it is used.
        struct Group;

    private:
        friend class Transaction;
        explicit CompletionToken(std::shared_ptr<Group> group);
        std::shared_ptr<Group> group_;
    };
    [[nodiscard]] static CompletionToken joinCurrent();
};

} // namespace quix::app
