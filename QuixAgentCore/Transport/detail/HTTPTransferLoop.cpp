#include "Transport/detail/HTTPTransferLoop.h"

#include "Transport/HTTPStream.h"
#include "Transport/URLError.h"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace quix::detail {

namespace {

void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

HTTPSessionState::HTTPSessionState(std::shared_ptr<HTTPTransferLoop> loop)
    : loop(std::move(loop))
{
}

HTTPSessionState::~HTTPSessionState()
{
    // No transfer holds the session any more, so nothing uses its share
    // handle; it still goes back to the transfer thread, the only one that
    // touches libcurl handles.
    if (share == nullptr)
        return;
    CURLSH* handle = share;
    if (loop->isCurrent()) {
        curl_share_cleanup(handle);
        return;
    }
    loop->post([handle] { curl_share_cleanup(handle); });
}

const std::shared_ptr<HTTPTransferLoop>& HTTPTransferLoop::shared()
{
    static const std::shared_ptr<HTTPTransferLoop> loop = std::make_shared<HTTPTransferLoop>();
    return loop;
}

HTTPTransferLoop::HTTPTransferLoop()
{
    initializeCurlOnce();
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
}

HTTPTransferLoop::~HTTPTransferLoop()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else if (thread_.joinable())
        thread_.join();
    for (auto& [easy, transfer] : transfers_) {
        curl_multi_remove_handle(multi_, easy);
        curl_easy_cleanup(easy);
    }
    transfers_.clear();
    curl_multi_cleanup(multi_);
}

void HTTPTransferLoop::post(Block block)
{
    {
        std::lock_guard guard(lock_);
        blocks_.push_back(std::move(block));
    }
    curl_multi_wakeup(multi_);
}

void HTTPTransferLoop::postAfter(std::chrono::milliseconds delay, Block block)
{
    {
        std::lock_guard guard(lock_);
        timers_.emplace(std::chrono::steady_clock::now() + delay, std::move(block));
    }
    curl_multi_wakeup(multi_);
}

bool HTTPTransferLoop::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void HTTPTransferLoop::start(std::shared_ptr<HTTPStream> stream, CURL* easy, std::shared_ptr<HTTPSessionState> session)
{
    assert(isCurrent());
    const CURLMcode added = curl_multi_add_handle(multi_, easy);
    transfers_.emplace(easy, Transfer { stream, std::move(session) });
    if (added != CURLM_OK)
        finish(easy, std::make_exception_ptr(URLError(URLError::Code::unknown, curl_multi_strerror(added))));
}

bool HTTPTransferLoop::cancel(const HTTPStream* stream)
{
    assert(isCurrent());
    const auto it = std::find_if(transfers_.begin(), transfers_.end(),
        [stream](const auto& entry) { return entry.second.stream.get() == stream; });
    if (it == transfers_.end())
        return false;
    finish(it->first, std::make_exception_ptr(URLError(URLError::Code::cancelled, "cancelled")));
    return true;
}

CURLSH* HTTPTransferLoop::shareOf(HTTPSessionState& session)
{
    assert(isCurrent());
    if (session.share == nullptr) {
        session.share = curl_share_init();
        curl_share_setopt(session.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(session.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    return session.share;
}

void HTTPTransferLoop::noteArrival(std::weak_ptr<HTTPStream> stream)
{
    arrivals_.push_back(std::move(stream));
}

void HTTPTransferLoop::closeIfFinished(HTTPSessionState& session)
{
    assert(isCurrent());
    {
        std::lock_guard guard(session.lock);
        if (!session.invalidated || session.running > 0)
            return;
    }
    if (session.share != nullptr) {
        curl_share_cleanup(session.share);
        session.share = nullptr;
    }
}

void HTTPTransferLoop::finish(CURL* easy, std::exception_ptr error)
{
    auto node = transfers_.extract(easy);
    if (node.empty())
        return;
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    Transfer transfer = std::move(node.mapped());
    {
        std::lock_guard guard(transfer.session->lock);
        --transfer.session->running;
    }
    closeIfFinished(*transfer.session);
    transfer.stream->didComplete(std::move(error));
}

std::optional<std::chrono::steady_clock::time_point> HTTPTransferLoop::endIdleTransfers()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<CURL*> idle;
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& [easy, transfer] : transfers_) {
        const auto deadline = transfer.stream->idleDeadline(easy);
        if (!deadline)
            continue;
        if (*deadline <= now)
            idle.push_back(easy);
        else if (!next || *deadline < *next)
            next = deadline;
    }
    for (CURL* easy : idle) {
        const auto it = transfers_.find(easy);
        if (it != transfers_.end())
            finish(easy, it->second.stream->idleError());
    }
    return next;
}

void HTTPTransferLoop::run()
{
    pthread_setname_np(pthread_self(), "quix-http");
    for (;;) {
        ++pass_;
        std::deque<Block> blocks;
        std::vector<Block> due;
        int waitMs = 1000;
        {
            std::lock_guard guard(lock_);
            if (stopping_)
                return;
            blocks.swap(blocks_);
            const auto now = std::chrono::steady_clock::now();
            while (!timers_.empty() && timers_.begin()->first <= now) {
                due.push_back(std::move(timers_.begin()->second));
                timers_.erase(timers_.begin());
            }
        }
        for (auto& block : blocks)
            block();
        for (auto& block : due)
            block();

        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            const auto it = transfers_.find(easy);
            if (it == transfers_.end())
                continue;
            std::exception_ptr error;
            if (result != CURLE_OK)
                error = it->second.stream->transportError(easy, result);
            finish(easy, std::move(error));
        }
        std::vector<std::weak_ptr<HTTPStream>> arrivals;
        arrivals.swap(arrivals_);
        for (auto& weak : arrivals) {
            if (auto stream = weak.lock())
                stream->endPass();
        }
        const auto nextIdleDeadline = endIdleTransfers();

        long curlTimeout = -1;
        curl_multi_timeout(multi_, &curlTimeout);
        {
            std::lock_guard guard(lock_);
            if (!blocks_.empty() || stopping_)
                continue;
            if (!timers_.empty()) {
                const auto untilTimer = std::chrono::ceil<std::chrono::milliseconds>(
                    timers_.begin()->first - std::chrono::steady_clock::now());
                waitMs = std::clamp(static_cast<int>(untilTimer.count()), 0, waitMs);
            }
        }
        if (curlTimeout >= 0)
            waitMs = std::min(waitMs, static_cast<int>(curlTimeout));
        if (nextIdleDeadline) {
            const auto untilIdle = std::chrono::ceil<std::chrono::milliseconds>(*nextIdleDeadline - std::chrono::steady_clock::now());
            waitMs = std::clamp(static_cast<int>(untilIdle.count()), 0, waitMs);
        }
        if (waitMs > 0)
            curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }
}

} // namespace quix::detail
