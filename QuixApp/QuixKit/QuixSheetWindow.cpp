#include "QuixKit/QuixSheetWindow.h"

#include "Platform/Foundation/MainQueue.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/UI/Window.h"

#include <chrono>
#include <cmath>

namespace quix::app {

namespace {

using namespace std::chrono_literals;

// How often, and how many times, an ended sheet checks that its window is
// hidden and detached before it lets its content go anyway.
constexpr Clock::Duration hiddenPoll = 20ms;
constexpr int hiddenPolls = 99;

void onMainQueue(std::function<void()> work)
{
    if (MainQueue* queue = MainQueue::current())
        queue->async(std::move(work));
}

} // namespace

std::shared_ptr<QuixSheetWindow> QuixSheetWindow::make(std::optional<Reusable> reusing, std::shared_ptr<View> content,
    const QuixSheetWindowInherited& inherited, std::function<void()> requestDismiss)
{
    std::shared_ptr<QuixSheetWindow> sheet(new QuixSheetWindow());
    auto host = reusing && reusing->host ? reusing->host : std::make_shared<QuixSheetContentHost>();
    host->setContent(std::move(content), inherited, std::move(requestDismiss));
    const Size size = host->measure();
    if (std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0) {
        host->setFrameSize(size);
        host->layoutSubtreeIfNeeded();
    }
    auto window = reusing && reusing->window
        ? reusing->window
        : std::make_shared<Window>(Rect(0, 0, host->frame().width(), host->frame().height()),
            Window::Titled | Window::Resizable);
    window->setContentView(host);
    window->makeFirstResponder(host.get());
    sheet->window_ = std::move(window);
    sheet->host_ = std::move(host);
    sheet->fitToContent();
    return sheet;
}

QuixSheetWindow::~QuixSheetWindow() = default;

void QuixSheetWindow::fitToContent()
{
    host_->layoutSubtreeIfNeeded();
    const Size size = host_->measure();
    if (size.width <= 0 || size.height <= 0)
        return;
    // Fixed to the content: the sheet keeps its size whatever the user does.
    const Rect frame = window_->frame();
    window_->setFrame(Rect(frame.origin, size));
    window_->setContentMinSize(size);
}

void QuixSheetWindow::observeParentClose(Window& parent)
{
    if (!window_)
        return;
    parent_ = &parent;
    std::weak_ptr<QuixSheetWindow> weak = weak_from_this();
    parentObserver_ = NotificationCenter::defaultCenter().addObserver(Window::willCloseNotification, &parent,
        [weak](const Notification&) {
            if (auto sheet = weak.lock())
                sheet->dismiss(false, false);
        });
    parent.beginSheet(*window_, [weak](int) {
        auto sheet = weak.lock();
        if (!sheet || !sheet->window_)
            return;
        sheet->ending_ = true;
        sheet->waitUntilHidden(0);
    });
}

void QuixSheetWindow::dismiss(bool waitForEnd, bool requested)
{
    if (ending_ || !window_)
        return;
    ending_ = true;
    requested_ = requested;
    Window* sheetParent = window_->sheetParent();
    if (sheetParent)
        sheetParent->endSheet(*window_, 0);
    if (waitForEnd && sheetParent)
        return;
    window_->orderOut();
    finish();
}

void QuixSheetWindow::waitUntilHidden(int attempt)
{
    if (!window_)
        return;
    if ((!window_->isVisible() && !window_->sheetParent()) || attempt > hiddenPolls) {
        finish();
        return;
    }
    MainQueue* queue = MainQueue::current();
    if (!queue)
        return;
    std::weak_ptr<QuixSheetWindow> weak = weak_from_this();
    queue->asyncAfter(hiddenPoll, [weak, attempt] {
        if (auto sheet = weak.lock())
            sheet->waitUntilHidden(attempt + 1);
    });
}

void QuixSheetWindow::finish()
{
    if (!window_ || !host_ || emptying_)
        return;
    emptying_ = true;
    NotificationCenter::defaultCenter().post(willReleaseNotification, window_.get());
    host_->removeContent();
    // The final release holds the sheet: nothing else may be keeping it.
    onMainQueue([sheet = shared_from_this()] { sheet->finalize(); });
}

void QuixSheetWindow::finalize()
{
    if (!window_ || !host_)
        return;
    parentObserver_.reset();
    window_->orderOut();
    window_->setContentView(nullptr);
    auto window = std::move(window_);
    auto host = std::move(host_);
    window_ = nullptr;
    host_ = nullptr;
    if (recycle && !window->sheetParent()) {
        auto take = std::move(recycle);
        take(Reusable { std::move(window), std::move(host) });
    } else {
        window->close();
    }
    recycle = nullptr;
    auto ended = std::move(onEnded);
    onEnded = nullptr;
    if (ended)
        ended(requested_);
}

} // namespace quix::app
