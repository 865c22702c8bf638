#pragma once

// Keeps views that are reused for other entries (a list row that shows one
// chat now and another a moment later) from running a click, a menu choice
// or a late callback that began for the entry shown before.
//
// The reusable view owns one binding. The binding records the entry the
// view shows and a generation that advances at every rebind and reset, even
// a rebind to the same entry: a token taken earlier is then stale, so an
// owner that wants its tokens to survive an unchanged entry compares first
// and skips the rebind. A token holds its binding weakly: once the view and
// its binding are gone, every token taken from it is stale too.
//
// Main thread only; tokens are plain values that closures may capture.

#include "QuixKit/MenuEntry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quix::app {
class View;
}

namespace quix::app::QuixKit {

class ActionBinding : public std::enable_shared_from_this<ActionBinding> {
public:
    // A binding lives in a shared owner so that tokens can watch it weakly.
    [[nodiscard]] static std::shared_ptr<ActionBinding> make();

    class Token {
    public:
        // True while the binding lives and still shows the same, present
        // entry in the same generation.
        [[nodiscard]] bool isCurrent() const;

        // Performs the action only while the token is current.
        void run(const std::function<void()>& action) const;
        template <typename Value, typename Action>
        void run(Value&& value, Action&& action) const
        {
            if (isCurrent())
                std::forward<Action>(action)(std::forward<Value>(value));
        }
        // What `produce` returns while current; nothing otherwise, and
        // `produce` is not called.
        template <typename Produce>
        [[nodiscard]] auto value(Produce&& produce) const -> std::optional<std::invoke_result_t<Produce>>
        {
            if (!isCurrent())
                return std::nullopt;
            return std::forward<Produce>(produce)();
        }
        // A copy of the menu whose items, at every level, act only while
        // this token is current; everything else is copied as it is.
        [[nodiscard]] std::vector<MenuEntry> guarding(const std::vector<MenuEntry>& entries) const;

        std::weak_ptr<ActionBinding> owner;
        std::uint64_t generation { 0 };
        std::optional<std::string> entryID;
    };

    [[nodiscard]] const std::optional<std::string>& entryID() const { return entryID_; }
    [[nodiscard]] std::uint64_t generation() const { return generation_; }

    // Shows `entryID` from now on; earlier tokens go stale.
    void rebind(std::string entryID);
    // Shows no entry, for a view prepared for reuse; earlier tokens go stale.
    void reset();
    [[nodiscard]] Token token();
    // Hands this binding to every kit button among the controls of `view`;
    // other controls are left alone.
    void adoptButtons(View& view);

private:
    ActionBinding() = default;

    std::optional<std::string> entryID_;
    std::uint64_t generation_ { 0 };
};

} // namespace quix::app::QuixKit
