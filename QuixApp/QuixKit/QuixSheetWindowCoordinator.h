#pragma once

// A sheet wanted by identity. The owner says which sheet it wants (any value
// with equality names one) and how to make its content; the coordinator
// shows it on the parent window, replaces it when the wanted identity
// changes (the next sheet follows once the last one has ended, in the same
// window and host), waits while the parent shows an unrelated sheet, and
// tells the owner when a wanted sheet went away without being asked to (the
// parent window closed).
//
// Changes within one turn of the main queue give one update. Queued work
// and the sheets' actions hold the coordinator weakly, so dropping it keeps
// nothing alive.
//
// Main thread only.

#include "QuixKit/QuixSheetWindow.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quix::app {

template<class Identity>
class QuixSheetWindowCoordinator {
public:
    // How long a wanted sheet waits before it looks again at a parent that
    // shows another sheet.
    static constexpr Clock::Duration busyParentRetry = std::chrono::milliseconds(100);

    QuixSheetWindowCoordinator() = default;
    QuixSheetWindowCoordinator(const QuixSheetWindowCoordinator&) = delete;
    QuixSheetWindowCoordinator& operator=(const QuixSheetWindowCoordinator&) = delete;

    // Replaces what the owner wants and schedules an update. `dismiss` tells
    // the owner to stop wanting a sheet; `content` makes a wanted sheet's
    // view (null: nothing to show).
    void configure(std::optional<Identity> wanted, QuixSheetWindowInherited inherited,
        std::function<void(const Identity&)> dismiss, std::function<std::shared_ptr<View>(const Identity&)> content)
    {
        wanted_ = std::move(wanted);
        inherited_ = inherited;
        dismiss_ = std::move(dismiss);
        content_ = std::move(content);
        schedule();
    }

    // The window sheets show on (null: none), and an update.
    void attach(Window* window)
    {
        parent_ = window;
        schedule();
    }

    // The owner's view left its window: the sheet leaves at once and its
    // window is closed, not kept.
    void teardown()
    {
        wanted_.reset();
        spare_.reset();
        auto presented = std::move(presented_);
        presented_.reset();
        if (!presented)
            return;
        presented->second->recycle = nullptr;
        presented->second->dismiss(false, true);
    }

    // Queues one update; more calls before it runs add nothing.
    void schedule()
    {
        if (scheduled_)
            return;
        MainQueue* queue = MainQueue::current();
        if (!queue)
            return;
        scheduled_ = true;
        queue->async([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.expired())
                return;
            scheduled_ = false;
            update();
        });
    }

    [[nodiscard]] const std::optional<Identity>& wanted() const { return wanted_; }
    [[nodiscard]] const QuixSheetWindowInherited& inherited() const { return inherited_; }
    // The sheet on screen, or null.
    [[nodiscard]] QuixSheetWindow* presentedSheet() const { return presented_ ? presented_->second.get() : nullptr; }
    [[nodiscard]] const std::optional<Identity> presentedIdentity() const
    {
        return presented_ ? std::optional<Identity>(presented_->first) : std::nullopt;
    }
    [[nodiscard]] bool hasSpare() const { return spare_.has_value(); }

private:
    void update()
    {
        if (presented_) {
            if (QuixSheetContentHost* host = presented_->second->host())
                host->applyInherited(inherited_);
            if (wanted_ && *wanted_ == presented_->first)
                return;
            // The next sheet follows once this one has ended.
            presented_->second->dismiss(true, true);
            return;
        }
        if (!wanted_ || !parent_)
            return;
        if (parent_->attachedSheet()) {
            if (MainQueue* queue = MainQueue::current())
                queue->asyncAfter(busyParentRetry, [this, alive = std::weak_ptr<int>(alive_)] {
                    if (!alive.expired())
                        schedule();
                });
            return;
        }
        const Identity identity = *wanted_;
        auto view = content_ ? content_(identity) : nullptr;
        if (!view)
            return;
        std::weak_ptr<int> alive = alive_;
        auto sheet = QuixSheetWindow::make(std::exchange(spare_, std::nullopt), std::move(view), inherited_,
            [this, alive, identity] {
                if (!alive.expired() && dismiss_) {
                    auto tell = dismiss_;
                    tell(identity);
                }
            });
        sheet->recycle = [this, alive](QuixSheetWindow::Reusable reusable) {
            if (!alive.expired())
                spare_ = std::move(reusable);
        };
        presented_.emplace(identity, sheet);
        sheet->onEnded = [this, alive, weakSheet = std::weak_ptr<QuixSheetWindow>(sheet), identity](bool requested) {
            auto ended = weakSheet.lock();
            if (alive.expired() || !ended || !presented_ || presented_->second != ended)
                return;
            presented_.reset();
            if (requested) {
                schedule();
                return;
            }
            if (wanted_ && *wanted_ == identity) {
                wanted_.reset();
                if (dismiss_) {
                    auto tell = dismiss_;
                    tell(identity);
                }
            }
        };
        sheet->observeParentClose(*parent_);
    }

    std::optional<Identity> wanted_;
    QuixSheetWindowInherited inherited_;
    std::function<void(const Identity&)> dismiss_ { [](const Identity&) {} };
    std::function<std::shared_ptr<View>(const Identity&)> content_ { [](const Identity&) { return nullptr; } };
    // Not owned: the owner attaches its view's window and detaches it when
    // the view leaves.
    Window* parent_ { nullptr };
    std::optional<std::pair<Identity, std::shared_ptr<QuixSheetWindow>>> presented_;
    bool scheduled_ { false };
    std::optional<QuixSheetWindow::Reusable> spare_;
    std::shared_ptr<int> alive_ { std::make_shared<int>(0) };
};

// An invisible view that attaches a coordinator to whatever window it is
// placed in. It never takes clicks.
template<class Identity>
class QuixSheetWindowAnchorView : public View {
public:
    using View::View;

    // Not owned; cleared by the owner before the coordinator goes.
    QuixSheetWindowCoordinator<Identity>* coordinator { nullptr };

    [[nodiscard]] View* hitTest(Point) override { return nullptr; }
    void viewDidMoveToWindow() override
    {
        View::viewDidMoveToWindow();
        if (coordinator)
            coordinator->attach(window());
    }
};

} // namespace quix::app
