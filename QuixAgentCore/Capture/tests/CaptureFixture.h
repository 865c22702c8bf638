#pragma once

// A trace store on the test's own loop, with a sink that records every packet
// and answers with a verdict the test chooses (accepted unless told), or
// holds each packet until the test answers it.

#include "Capture/TraceStore.h"
#include "HeldSink.h"
#include "ManualLoop.h"
#include "ProviderValues/Profile.h"
#include "Values/AgentError.h"
#include "Values/Base64.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quix::test {

inline const std::string captureKey = "sk-capture-0123456789";

inline Profile captureProfile()
{
    Profile profile;
    profile.model = "gpt-5";
    profile.endpoint = "http://127.0.0.1:4000/v1/responses";
    return profile;
}

inline CaptureCredentials::HeaderFields captureHeaders()
{
    return { { "Content-Type", "application/json" }, { "Authorization", "Bearer " + captureKey } };
}

class CaptureStoreTest : public ::testing::Test {
protected:
    // How the recording sink answers a packet; accepted unless set.
    std::function<CaptureVerdict(const JSON&)> verdict;
    std::vector<JSON> packets;
    // When set, packets wait in `held` for the test's answer instead.
    bool holding { false };
    HeldSink held;
    // The headers the attempts are sent with; without a credential the
    // response masker holds nothing back.
    CaptureCredentials::HeaderFields headers = captureHeaders();

    void makeStore(TraceStore::Limits limits = {})
    {
        store = TraceStore::create(context.get_executor(),
            [this](JSON packet) -> asio::awaitable<CaptureVerdict> { return offer(this, std::move(packet)); }, limits);
    }

    static asio::awaitable<CaptureVerdict> offer(CaptureStoreTest* self, JSON packet)
    {
        if (self->holding)
            co_return co_await HeldSink::wait(&self->held, std::move(packet));
        const CaptureVerdict answer = self->verdict ? self->verdict(packet) : CaptureVerdict::accepted;
        self->packets.push_back(std::move(packet));
        co_return answer;
    }

    void run(asio::awaitable<void> body)
    {
        const auto finished = start(context, std::move(body));
        runUntilIdle(context);
        ASSERT_TRUE(*finished);
    }

    template<class T>
    T read(asio::awaitable<T> work)
    {
        std::optional<T> result;
        run([](asio::awaitable<T> work, std::optional<T>* out) -> asio::awaitable<void> {
            *out = co_await std::move(work);
        }(std::move(work), &result));
        return std::move(*result);
    }

    // The command's result, or "code: message" of its refusal.
    struct Answer {
        JSON result;
        std::string failure;
    };
    Answer command(const std::string& method, const std::string& session, JSON params = JSON(JSON::Object {}))
    {
        Answer answer;
        run([](std::shared_ptr<TraceStore> store, std::string method, std::string session, JSON params,
                Answer* out) -> asio::awaitable<void> {
            try {
                out->result = co_await store->command(std::move(method), std::move(session), std::move(params));
            } catch (const AgentError& error) {
                out->failure = error.code + ": " + error.message;
            }
        }(store, method, session, std::move(params), &answer));
        return answer;
    }

    void setMode(const std::string& session, const std::string& mode)
    {
        ASSERT_EQ(command("debug.mode", session, JSON::makeObject({ { "mode", JSON(mode) } })).failure, "");
    }

    void begin(const std::string& attempt, std::string body = "{}", const std::string& session = "s-1",
        std::vector<std::string> messageIDs = {})
    {
        run(store->beginAttempt(session, "t-1", captureProfile(), "turn", std::move(body), headers,
            std::move(messageIDs), attempt, std::nullopt));
    }

    // Ends an attempt as the provider client does after a complete reply.
    void finish(const std::string& attempt)
    {
        JSON timing = JSON::makeObject({ { "transportOutcome", JSON("eof") } });
        run(store->recordTransport(attempt, timing));
        run(store->finishAttempt(attempt, "completed", "completed"));
    }

    Trace trace(const std::string& attempt)
    {
        const std::optional<Trace> found = read(store->trace(attempt));
        EXPECT_TRUE(found) << attempt;
        return found.value_or(Trace {});
    }

    std::vector<std::string> types() const
    {
        std::vector<std::string> names;
        for (const auto& packet : packets)
            names.push_back(JSON::stringValue(JSON::member(packet, "type")).value_or("?"));
        return names;
    }

    asio::io_context context;
    std::shared_ptr<TraceStore> store;
};

inline std::string decodedBytes(const JSON& packet)
{
    return base64Decoded(JSON::stringValue(JSON::member(packet, "bytes")).value_or("")).value_or("<bad base64>");
}

} // namespace quix::test
