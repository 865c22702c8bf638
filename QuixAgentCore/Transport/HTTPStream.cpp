#include "Transport/HTTPStream.h"

#include "Transport/HTTPSession.h"
#include "Transport/HTTPSessionPool.h"
#include "Transport/URLError.h"
#include "Transport/detail/HTTPPartChannel.h"
#include "Transport/detail/HTTPTransferLoop.h"
#include "Transport/detail/TestTrust.h"

#include "Concurrency/Clock.h"
#include "Concurrency/detail/Suspension.h"
#include "Values/AgentError.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>

namespace quix {

static_assert(CURL_ERROR_SIZE <= 256, "the error buffer holds libcurl's longest message");

namespace {

std::mutex testTrustLock;
std::string testTrust;

// libcurl reads up to this much from the socket at once. It hands the body
// to the write callback in pieces of at most 16 KiB whatever this is, but a
// larger read means fewer passes of the transfer thread per megabyte.
constexpr long readBufferSize = 131'072;

double monotonicMilliseconds()
{
    return std::chrono::duration<double, std::milli>(uptimeNow()).count();
}

double wallSeconds()
{
    return std::chrono::duration<double>(wallTimeNow().time_since_epoch()).count();
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

URLError::Code certificateCode(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return URLError::Code::serverCertificateHasBadDate;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return URLError::Code::serverCertificateNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return URLError::Code::serverCertificateHasUnknownRoot;
    default:
        return URLError::Code::serverCertificateUntrusted;
    }
}

URLError::Code errorCode(CURLcode result, CURL* easy)
{
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return URLError::Code::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return URLError::Code::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
        return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return URLError::Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return URLError::Code::timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return URLError::Code::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return URLError::Code::badServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
        return URLError::Code::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verifyResult = X509_V_OK;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        return certificateCode(verifyResult);
    }
    default:
        return URLError::Code::unknown;
    }
}

// libcurl writes each field as one "Name: value" line of the request head, and
// reads the line as a C string. A line end inside a field would end its line
// early and let the rest stand as lines of its own (an API key holding CR LF
// would add a header of its choosing); a NUL would cut the field short; a
// colon or nothing in the name would make another field of it.
bool isSendableField(const std::string& name, const std::string& value)
{
    constexpr std::string_view lineBreaking("\r\n\0", 3);
    return !name.empty() && name.find_first_of(lineBreaking) == std::string::npos
        && name.find(':') == std::string::npos && value.find_first_of(lineBreaking) == std::string::npos;
}

} // namespace

void detail::setTrustedCertificatesForTesting(std::string pemFile)
{
    std::lock_guard guard(testTrustLock);
    testTrust = std::move(pemFile);
}

std::string detail::trustedCertificatesForTesting()
{
    std::lock_guard guard(testTrustLock);
    return testTrust;
}

HTTPStream::HTTPStream(std::int64_t bufferLimit)
    : bufferLimit_(std::max<std::int64_t>(bufferLimit, 1))
{
}

HTTPStream::~HTTPStream()
{
    if (headerList_ != nullptr)
        curl_slist_free_all(headerList_);
}

HTTPPartSequence HTTPStream::open(HTTPRequest request, std::shared_ptr<HTTPSessionPool> pool, std::optional<std::string> key)
{
    for (const auto& [name, value] : request.headers) {
        if (!isSendableField(name, value))
            throw AgentError("invalid_header", "Invalid header");
    }
    auto channel = std::make_shared<detail::HTTPPartChannel>(weak_from_this());
    std::shared_ptr<HTTPSession> session;
    if (pool) {
        request.timeout = 300;
        session = pool->session(key ? *key : HTTPSessionPool::key(request, {}));
    } else {
        session = std::make_shared<HTTPSession>();
    }
    request_ = std::move(request);
    {
        std::lock_guard guard(lock_);
        assert(!started_ && "an exchange is opened once");
        started_ = true;
        continuation_ = channel;
        session_ = session;
        pool_ = std::move(pool);
        loop_ = session->state()->loop;
        JSON::setMember(observed_, "dispatch", monotonicMilliseconds());
        JSON::setMember(observed_, "dispatchWallTimestamp", wallSeconds());
    }
    auto self = shared_from_this();
    auto state = session->state();
    loop_->post([self, state] { self->startTransfer(state); });
    return HTTPPartSequence(std::move(channel));
}

void HTTPStream::startTransfer(std::shared_ptr<detail::HTTPSessionState> session)
{
    bool cancelledEarly = false;
    {
        std::lock_guard guard(lock_);
        cancelledEarly = cancelRequested_;
    }
    if (cancelledEarly) {
        // Cancelled before the transfer could start: it completes as a
        // cancelled one without touching the network.
        didComplete(std::make_exception_ptr(URLError(URLError::Code::cancelled, "cancelled")));
        return;
    }

    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy disables every proxy, those named in the environment too.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SHARE, loop_->shareOf(*session));
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, readBufferSize);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HTTPStream::receiveHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HTTPStream::receiveBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (const std::string trust = detail::trustedCertificatesForTesting(); !trust.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, trust.c_str());

    // The request's timeout is an idle limit: connecting may take that long,
    // and afterwards the exchange fails only when no byte moved for that
    // long (the transfer thread watches it, see idleDeadline). libcurl's own
    // low-speed limit is not used: it averages the speed over a few seconds,
    // so a stream of short keep-alives far apart would count as silent.
    const double timeout = std::max(request_.timeout, 0.001);
    idleLimit_ = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(timeout * 1000)));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleLimit_.count()));

    const std::string& method = request_.method;
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST" || !request_.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request_.body.data());
        }
    }

    for (const auto& [name, value] : request_.headers) {
        // libcurl reads "Name:" as "remove Name"; "Name;" sends it empty.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    // libcurl would otherwise add headers the caller did not set: a form
    // content type for a body and a 100-continue handshake for a large one.
    if (!request_.header("Expect"))
        headerList_ = curl_slist_append(headerList_, "Expect:");
    if (!request_.body.empty() && !request_.header("Content-Type"))
        headerList_ = curl_slist_append(headerList_, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_);
    // The consumer reads the body as it was meant (server-sent events, JSON),
    // never as compressed bytes: a caller that asks for an encoding gets the
    // body decoded. The caller's header goes out as it stands; libcurl undoes
    // the codings the answer names, and one it cannot undo fails the exchange
    // as a bad server response. Without the header nothing is asked for, and
    // nothing is decoded.
    if (const auto accepted = request_.header("Accept-Encoding"); accepted && !accepted->empty())
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, accepted->c_str());

    {
        std::lock_guard guard(session->lock);
        ++session->running;
    }
    {
        std::lock_guard guard(lock_);
        task_ = easy;
    }
    idleWatched_ = true;
    noteActivity();
    loop_->start(shared_from_this(), easy, std::move(session));
}

void HTTPStream::noteActivity()
{
    idleDeadline_ = std::chrono::steady_clock::now() + idleLimit_;
}

std::optional<std::chrono::steady_clock::time_point> HTTPStream::idleDeadline(CURL* easy)
{
    if (!idleWatched_)
        return std::nullopt;
    // Request bytes going out count as much as answer bytes coming in: a
    // large body on a slow link is no silence.
    curl_off_t uploaded = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK && uploaded != uploadedBytes_) {
        uploadedBytes_ = uploaded;
        noteActivity();
    }
    return idleDeadline_;
}

std::exception_ptr HTTPStream::idleError() const
{
    return std::make_exception_ptr(URLError(URLError::Code::timedOut,
        "No byte arrived for " + std::to_string(idleLimit_.count()) + " milliseconds", CURLE_OPERATION_TIMEDOUT));
}

std::size_t HTTPStream::receiveHeaderLine(char* data, std::size_t size, std::size_t count, void* stream)
{
    auto* self = static_cast<HTTPStream*>(stream);
    const std::size_t length = size * count;
    self->noteActivity();
    if (self->headDelivered_)
        return length; // trailers of a chunked body
    const std::string_view line = trimmed(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
        // A new response head; an interim one (1xx) before it is forgotten.
        self->headBlock_.clear();
        self->headStatus_ = 0;
        if (const auto space = line.find(' '); space != std::string_view::npos) {
            const std::string_view code = line.substr(space + 1, 3);
            if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                self->headStatus_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        }
        return length;
    }
    if (line.empty()) {
        if (self->headStatus_ >= 200) {
            self->headDelivered_ = true;
            self->didReceiveHead(self->headStatus_, std::move(self->headBlock_));
        }
        self->headBlock_.clear();
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return length;
    std::string name = lowercased(trimmed(line.substr(0, colon)));
    const std::string_view value = trimmed(line.substr(colon + 1));
    auto [it, inserted] = self->headBlock_.try_emplace(std::move(name), value);
    if (!inserted) {
        // Repeated fields fold into one, as the platform's header map does.
        it->second += ", ";
        it->second += value;
    }
    return length;
}

std::size_t HTTPStream::receiveBody(char* data, std::size_t size, std::size_t count, void* stream)
{
    auto* self = static_cast<HTTPStream*>(stream);
    const std::size_t length = size * count;
    self->noteActivity();
    self->didReceiveData(data, length);
    return length;
}

void HTTPStream::didReceiveHead(std::int64_t status, std::map<std::string, std::string> headers)
{
    std::shared_ptr<detail::HTTPPartChannel> channel;
    {
        std::lock_guard guard(lock_);
        JSON::setMember(observed_, "firstHTTPByte", monotonicMilliseconds());
        channel = continuation_;
    }
    if (channel)
        channel->yield(HTTPPart { HTTPPart::Head { status, std::move(headers) } });
}

void HTTPStream::appendPending(const char* data, std::size_t size)
{
    // Waiting bytes are kept in blocks cut where the parts will be cut: every
    // block but the last holds 32 KiB. A delivery always takes the smaller of
    // what waits and 32 KiB from the front, which is then always exactly the
    // front block, handed over as it is without another copy.
    while (size > 0) {
        if (pendingBody_.empty() || pendingBody_.back().size() == static_cast<std::size_t>(partLimit)) {
            pendingBody_.emplace_back();
            if (size >= 4096)
                pendingBody_.back().reserve(static_cast<std::size_t>(partLimit));
        }
        std::string& block = pendingBody_.back();
        const std::size_t take = std::min(size, static_cast<std::size_t>(partLimit) - block.size());
        block.append(data, take);
        data += take;
        size -= take;
    }
}

void HTTPStream::didReceiveData(const char* data, std::size_t size)
{
    const std::uint64_t pass = loop_->pass();
    const bool newPass = pass != arrivalPass_;
    if (newPass) {
        arrivalPass_ = pass;
        arrivalAt_ = monotonicMilliseconds();
        loop_->noteArrival(weak_from_this());
    }
    const auto n = static_cast<std::int64_t>(size);
    CURL* pauseTask = nullptr;
    bool fullPartWaiting = false;
    {
        std::lock_guard guard(lock_);
        const std::int64_t total = JSON::integerValue(JSON::member(observed_, "responseObservedBytes")).value_or(0) + n;
        JSON::setMember(observed_, "responseObservedBytes", total);
        if (n != 0 && JSON::isNull(JSON::member(observed_, "firstBodyByte")))
            JSON::setMember(observed_, "firstBodyByte", arrivalAt_);
        pendingBytes_ += n;
        appendPending(data, size);
        pendingBodySize_ += n;
        tailOpen_ = true;
        // Everything libcurl read in one pass of the transfer thread is one
        // network delivery, with one arrival time.
        if (!newPass && !timingRuns_.empty() && timingRuns_.back().at == arrivalAt_)
            timingRuns_.back().end = total;
        else
            timingRuns_.push_back({ total, arrivalAt_ });
        if (!suspended_ && pendingBytes_ >= bufferLimit_ / 4) {
            suspended_ = true;
            pauseTask = task_;
        }
        fullPartWaiting = !inFlight_ && pendingBodySize_ >= partLimit;
    }
    if (pauseTask != nullptr) {
        // The consumer holds the transfer back: silence from now on is not
        // the server's.
        idleWatched_ = false;
        curl_easy_pause(pauseTask, CURLPAUSE_RECV);
    }
    // A whole part goes out at once, even in the middle of a long read, so
    // that a waiting consumer does not wait for the read to end; a smaller
    // rest goes out when the pass has read everything there was.
    if (fullPartWaiting)
        deliver();
}

bool HTTPStream::deliver()
{
    std::string chunk;
    double at = 0;
    bool finish = false;
    std::exception_ptr error;
    std::shared_ptr<detail::HTTPPartChannel> channel;
    {
        std::lock_guard guard(lock_);
        if (inFlight_)
            return false;
        channel = continuation_;
        // The last block is due once it is full or the pass that is filling
        // it has ended: until then it is part of a network delivery still
        // being read.
        const bool due = pendingBodySize_ > 0
            && (pendingBody_.front().size() == static_cast<std::size_t>(partLimit) || pendingBody_.size() > 1 || !tailOpen_);
        if (due) {
            // The front block holds exactly the next part: the smaller of
            // what waits and 32 KiB (see appendPending).
            chunk = std::move(pendingBody_.front());
            pendingBody_.pop_front();
            const std::size_t m = chunk.size();
            pendingBodySize_ -= static_cast<std::int64_t>(m);
            deliveredBytes_ += static_cast<std::int64_t>(m);
            inFlight_ = true;
            const auto run = std::find_if(timingRuns_.begin(), timingRuns_.end(),
                [this](const TimingRun& r) { return r.end >= deliveredBytes_; });
            at = run != timingRuns_.end() ? run->at : monotonicMilliseconds();
        } else if (completed_ && pendingBodySize_ == 0) {
            finish = true;
            error = completionError_;
        }
    }
    if (!channel)
        return false;
    if (!chunk.empty()) {
        channel->yield(HTTPPart { HTTPPart::Bytes { std::move(chunk), at } });
        return true;
    }
    if (finish)
        channel->finish(std::move(error));
    return finish;
}

void HTTPStream::consume(std::int64_t count)
{
    std::shared_ptr<detail::HTTPTransferLoop> loop;
    bool resume = false;
    {
        std::lock_guard guard(lock_);
        count = std::clamp<std::int64_t>(count, 0, pendingBytes_);
        pendingBytes_ -= count;
        consumedBytes_ += count;
        while (!timingRuns_.empty() && timingRuns_.front().end <= consumedBytes_)
            timingRuns_.pop_front();
        inFlight_ = false;
        if (suspended_ && bufferLimit_ / 8 >= pendingBytes_) {
            suspended_ = false;
            resume = true;
        }
        loop = loop_;
    }
    if (!loop)
        return;
    // libcurl's handle belongs to the transfer thread, and resuming may run
    // the body callback at once: both the resume and the delivery happen
    // there, never inside this call.
    loop->post([weak = weak_from_this(), resume] {
        auto self = weak.lock();
        if (!self)
            return;
        if (resume)
            self->resumeTransfer();
        self->deliver();
    });
}

void HTTPStream::endPass()
{
    {
        std::lock_guard guard(lock_);
        tailOpen_ = false;
    }
    deliver();
}

void HTTPStream::resumeTransfer()
{
    CURL* task = nullptr;
    {
        std::lock_guard guard(lock_);
        task = task_;
    }
    if (task == nullptr)
        return;
    // The idle limit runs again from the resumption.
    idleWatched_ = true;
    noteActivity();
    curl_easy_pause(task, CURLPAUSE_CONT);
}

double HTTPStream::receiveTime(std::int64_t offset, double fallback) const
{
    std::lock_guard guard(lock_);
    for (const auto& run : timingRuns_) {
        if (run.end >= offset)
            return run.at;
    }
    return fallback;
}

JSON HTTPStream::observed() const
{
    std::lock_guard guard(lock_);
    return observed_;
}

void HTTPStream::didComplete(std::exception_ptr error)
{
    std::shared_ptr<HTTPSessionPool> pool;
    std::shared_ptr<HTTPSession> session;
    std::vector<std::shared_ptr<detail::Waiter>> waiters;
    bool transportFailure = false;
    {
        std::lock_guard guard(lock_);
        JSON::setMember(observed_, "httpEnd", monotonicMilliseconds());
        const char* outcome = "eof";
        if (error) {
            outcome = "error";
            try {
                std::rethrow_exception(error);
            } catch (const URLError& urlError) {
                if (urlError.isCancellation())
                    outcome = "cancelled";
                else
                    transportFailure = true;
            } catch (...) {
                // Any other failure is an error outcome and keeps the session.
            }
        }
        JSON::setMember(observed_, "transportOutcome", outcome);
        completed_ = true;
        tailOpen_ = false;
        completionError_ = error;
        pool = pool_;
        session = std::move(session_);
        task_ = nullptr;
        waiters.swap(endWaiters_);
    }
    // The session is settled before anyone hears of the end, so that a
    // consumer that saw the sequence end finds the pool as the failure left it.
    if (session && !pool)
        session->finishAndInvalidate();
    else if (session && transportFailure)
        pool->discard(session);
    for (auto& waiter : waiters)
        waiter->resume({});
    deliver();
}

std::exception_ptr HTTPStream::transportError(CURL* easy, int result) const
{
    const auto code = static_cast<CURLcode>(result);
    std::string description = errorBuffer_[0] != '\0' ? std::string(errorBuffer_.data()) : curl_easy_strerror(code);
    return std::make_exception_ptr(URLError(errorCode(code, easy), std::move(description), result));
}

void HTTPStream::cancel()
{
    std::shared_ptr<detail::HTTPTransferLoop> loop;
    {
        std::lock_guard guard(lock_);
        if (!started_ || completed_ || cancelRequested_)
            return;
        cancelRequested_ = true;
        loop = loop_;
    }
    loop->post([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->loop_->cancel(self.get());
    });
}

asio::awaitable<JSON> HTTPStream::endObservation()
{
    auto self = shared_from_this();
    const detail::Park park = [self](detail::WaiterPtr waiter) {
        {
            std::lock_guard guard(self->lock_);
            if (self->started_ && !self->completed_) {
                // The deadline is set before the waiter is put where the
                // completion can find it: once it is there, it may be resumed
                // at any moment, and nothing captured here is touched after.
                self->loop_->postAfter(std::chrono::seconds(1), [weak = std::weak_ptr<HTTPStream>(self), waiter] {
                    if (auto stream = weak.lock())
                        stream->endObservationDeadline(waiter);
                });
                self->endWaiters_.push_back(std::move(waiter));
                return;
            }
        }
        waiter->resume({});
    };
    // No unpark: the wait is not cancellable, so a cancelled request still
    // learns how its exchange ended.
    const detail::Unpark unpark;
    co_await detail::suspend(park, unpark);
    co_return observed();
}

void HTTPStream::endObservationDeadline(const std::shared_ptr<detail::Waiter>& waiter)
{
    {
        std::lock_guard guard(lock_);
        if (!detail::eraseWaiter(endWaiters_, waiter))
            return;
    }
    waiter->resume({});
}

} // namespace quix
