#include "Transport/HTTPSessionPool.h"

#include "Transport/HTTPSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace quix {

namespace {

// One part of a parsed URL, or empty when the URL does not name it.
std::string urlPart(CURLU* url, CURLUPart which)
{
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr)
        return {};
    std::string part(text);
    curl_free(text);
    return part;
}

std::string lowercased(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

} // namespace

HTTPSessionPool::HTTPSessionPool() = default;
HTTPSessionPool::~HTTPSessionPool() = default;

const std::shared_ptr<HTTPSessionPool>& HTTPSessionPool::shared()
{
    static const std::shared_ptr<HTTPSessionPool> pool = std::make_shared<HTTPSessionPool>();
    return pool;
}

const std::set<std::string>& HTTPSessionPool::requestIdentityHeaders()
{
    static const std::set<std::string> names { "x-session-id", "x-turn-id", "session_id", "x-client-request-id" };
    return names;
}

std::string HTTPSessionPool::key(const HTTPRequest& request, const std::set<std::string>& excludedNames)
{
    std::string scheme;
    std::string host;
    std::string port = "-1";
    if (!request.url.empty()) {
        CURLU* url = curl_url();
        if (curl_url_set(url, CURLUPART_URL, request.url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
            scheme = urlPart(url, CURLUPART_SCHEME);
            host = urlPart(url, CURLUPART_HOST);
            // The host of an IPv6 address without its brackets, as the URL's host.
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (std::string explicitPort = urlPart(url, CURLUPART_PORT); !explicitPort.empty())
                port = std::move(explicitPort);
        }
        curl_url_cleanup(url);
    }

    std::vector<std::string> lines;
    lines.reserve(request.headers.size());
    for (const auto& [name, value] : request.headers) {
        std::string lowerName = lowercased(name);
        if (excludedNames.contains(lowerName))
            continue;
        lines.push_back(std::move(lowerName) + ":" + value);
    }
    std::sort(lines.begin(), lines.end());

    std::string key = scheme + "://" + host + ":" + port;
    for (const auto& line : lines) {
        key += '\n';
        key += line;
    }
    return key;
}

std::shared_ptr<HTTPSession> HTTPSessionPool::session(const std::string& key)
{
    std::lock_guard guard(lock_);
    if (const auto found = sessions_.find(key); found != sessions_.end()) {
        std::erase(recency_, key);
        recency_.push_back(key);
        return found->second;
    }

    auto session = std::make_shared<HTTPSession>();
    sessions_.emplace(key, session);
    recency_.push_back(key);
    while (recency_.size() > capacity) {
        const std::string evicted = recency_.front();
        recency_.erase(recency_.begin());
        if (const auto entry = sessions_.find(evicted); entry != sessions_.end()) {
            entry->second->finishAndInvalidate();
            sessions_.erase(entry);
        }
    }
    return session;
}

void HTTPSessionPool::discard(const std::shared_ptr<HTTPSession>& session)
{
    {
        std::lock_guard guard(lock_);
        const auto entry = std::find_if(sessions_.begin(), sessions_.end(),
            [&](const auto& pooled) { return pooled.second == session; });
        if (entry == sessions_.end())
            return;
        std::erase(recency_, entry->first);
        sessions_.erase(entry);
    }
    session->finishAndInvalidate();
}

std::vector<std::string> HTTPSessionPool::recency() const
{
    std::lock_guard guard(lock_);
    return recency_;
}

} // namespace quix
