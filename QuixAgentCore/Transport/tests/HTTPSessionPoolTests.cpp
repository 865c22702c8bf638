#include "Transport/HTTPSessionPool.h"

#include "Transport/HTTPSession.h"

#include "TransportTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quix {
namespace {

using fakegateway::Reply;
using test::GatewayTest;
using ::testing::ElementsAre;

HTTPRequest requestWith(std::string url, std::vector<std::pair<std::string, std::string>> headers)
{
    HTTPRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    return request;
}

TEST(HTTPSessionPoolKey, IsSchemeHostPortAndSortedHeaders)
{
    struct Case {
        const char* name;
        HTTPRequest request;
        std::set<std::string> excluded;
        std::string key;
    };
    const std::set<std::string> identity = HTTPSessionPool::requestIdentityHeaders();
    const Case cases[] = {
        { "no port is -1", requestWith("https://gw.example/v1/responses", {}), {}, "https://gw.example:-1" },
        { "explicit default port stays", requestWith("https://gw.example:443/v1/responses", {}), {}, "https://gw.example:443" },
        { "path and query are left out", requestWith("http://127.0.0.1:8080/a/b?c=d", {}), {}, "http://127.0.0.1:8080" },
        { "headers sorted, names lower-cased, values as set",
            requestWith("https://gw.example/v1", { { "X-Turn-Id", "t" }, { "Content-Type", "application/json" }, { "Authorization", "Bearer  k" } }),
            identity, "https://gw.example:-1\nauthorization:Bearer  k\ncontent-type:application/json" },
        { "all four identity headers left out",
            requestWith("https://gw.example/v1", { { "x-session-id", "s" }, { "x-turn-id", "t" }, { "session_id", "c" }, { "X-Client-Request-Id", "c" }, { "Accept", "*/*" } }),
            identity, "https://gw.example:-1\naccept:*/*" },
        { "nothing left out without excluded names", requestWith("https://gw.example/v1", { { "x-turn-id", "t" } }), {},
            "https://gw.example:-1\nx-turn-id:t" },
        { "no URL", requestWith("", { { "a", "b" } }), {}, "://:-1\na:b" },
        { "IPv6 host without brackets", requestWith("http://[::1]:9/x", {}), {}, "http://::1:9" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HTTPSessionPool::key(c.request, c.excluded), c.key);
    }
}

TEST(HTTPSessionPoolKey, DistinguishesWhatDecidesConnectionSharing)
{
    const auto& identity = HTTPSessionPool::requestIdentityHeaders();
    const auto base = requestWith("https://gw.example/v1/responses", { { "Authorization", "Bearer a" }, { "x-turn-id", "1" } });
    const std::string baseKey = HTTPSessionPool::key(base, identity);

    EXPECT_EQ(HTTPSessionPool::key(requestWith("https://gw.example/other?q=1", { { "authorization", "Bearer a" }, { "x-turn-id", "2" } }), identity), baseKey);
    EXPECT_NE(HTTPSessionPool::key(requestWith("https://gw.example/v1/responses", { { "Authorization", "Bearer b" } }), identity), baseKey);
    EXPECT_NE(HTTPSessionPool::key(requestWith("http://gw.example/v1/responses", { { "Authorization", "Bearer a" } }), identity), baseKey);
    EXPECT_NE(HTTPSessionPool::key(requestWith("https://gw2.example/v1/responses", { { "Authorization", "Bearer a" } }), identity), baseKey);
    EXPECT_NE(HTTPSessionPool::key(requestWith("https://gw.example:8443/v1/responses", { { "Authorization", "Bearer a" } }), identity), baseKey);
    EXPECT_NE(HTTPSessionPool::key(requestWith("https://gw.example/v1/responses", { { "Authorization", "Bearer a" }, { "X-Extra", "1" } }), identity), baseKey);
}

TEST(HTTPSessionPool, SameKeyGivesTheSameSession)
{
    HTTPSessionPool pool;
    const auto a = pool.session("A");
    EXPECT_EQ(pool.session("A"), a);
    EXPECT_NE(pool.session("B"), a);
    EXPECT_THAT(pool.recency(), ElementsAre("A", "B"));
}

TEST(HTTPSessionPool, EvictsTheLeastRecentlyUsedBeyondEight)
{
    HTTPSessionPool pool;
    const auto a = pool.session("A");
    for (const char* key : { "B", "C", "D", "E", "F", "G", "H" })
        (void)pool.session(key);
    EXPECT_FALSE(a->isInvalidated());

    (void)pool.session("I");
    EXPECT_TRUE(a->isInvalidated());
    EXPECT_THAT(pool.recency(), ElementsAre("B", "C", "D", "E", "F", "G", "H", "I"));
    const auto again = pool.session("A");
    EXPECT_NE(again, a);
    EXPECT_FALSE(again->isInvalidated());
    EXPECT_THAT(pool.recency(), ElementsAre("C", "D", "E", "F", "G", "H", "I", "A"));
}

TEST(HTTPSessionPool, UsingAKeyAgainMovesItToTheBack)
{
    HTTPSessionPool pool;
    const auto a = pool.session("A");
    const auto b = pool.session("B");
    for (const char* key : { "C", "D", "E", "F", "G", "H" })
        (void)pool.session(key);
    EXPECT_EQ(pool.session("A"), a);
    (void)pool.session("I");
    EXPECT_FALSE(a->isInvalidated());
    EXPECT_TRUE(b->isInvalidated());
    EXPECT_THAT(pool.recency(), ElementsAre("C", "D", "E", "F", "G", "H", "A", "I"));
}

TEST(HTTPSessionPool, DiscardRemovesOnlyThatPooledSession)
{
    HTTPSessionPool pool;
    const auto a = pool.session("A");
    const auto b = pool.session("B");
    pool.discard(a);
    EXPECT_TRUE(a->isInvalidated());
    EXPECT_THAT(pool.recency(), ElementsAre("B"));
    EXPECT_NE(pool.session("A"), a);

    // A session that is not (or no longer) pooled is left alone.
    const auto stranger = std::make_shared<HTTPSession>();
    pool.discard(stranger);
    EXPECT_FALSE(stranger->isInvalidated());
    pool.discard(a);
    EXPECT_THAT(pool.recency(), ElementsAre("B", "A"));
    EXPECT_FALSE(b->isInvalidated());
}

using HTTPSessionPoolGatewayTest = GatewayTest;

TEST_F(HTTPSessionPoolGatewayTest, RequestsDifferingOnlyInIdentityHeadersShareAConnection)
{
    auto pool = std::make_shared<HTTPSessionPool>();
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        gateway.enqueue(Reply::eventStream({ "data: x\n\n" }));
        auto request = test::postRequest(gateway.url("/v1/responses"), "{}");
        request.setHeader("Authorization", "Bearer k");
        request.setHeader("x-session-id", "s");
        request.setHeader("x-turn-id", "turn-" + std::to_string(turn));
        request.setHeader("x-client-request-id", "c");
        const auto key = HTTPSessionPool::key(request, HTTPSessionPool::requestIdentityHeaders());
        const auto received = exchange(request, pool, key);
        EXPECT_FALSE(received.error);
    }
    EXPECT_EQ(gateway.connectionCount(), 1);
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].header("x-turn-id"), "turn-2");
    EXPECT_EQ(requests[2].indexOnConnection, 2);
    EXPECT_EQ(pool->recency().size(), 1u);
}

TEST_F(HTTPSessionPoolGatewayTest, DifferentCredentialsGetTheirOwnConnections)
{
    auto pool = std::make_shared<HTTPSessionPool>();
    for (const char* key : { "Bearer a", "Bearer b", "Bearer a" }) {
        gateway.enqueue(Reply::text(200, "text/plain", "ok"));
        auto request = test::getRequest(gateway.url("/v1/models"));
        request.setHeader("Authorization", key);
        (void)exchange(request, pool, HTTPSessionPool::key(request, HTTPSessionPool::requestIdentityHeaders()));
    }
    EXPECT_EQ(gateway.connectionCount(), 2);
}

TEST_F(HTTPSessionPoolGatewayTest, AnEvictedSessionsConnectionIsNotReused)
{
    auto pool = std::make_shared<HTTPSessionPool>();
    auto request = test::getRequest(gateway.url("/v1/models"));
    gateway.enqueue(Reply::text(200, "text/plain", "1"));
    (void)exchange(request, pool, "A");
    gateway.enqueue(Reply::text(200, "text/plain", "2"));
    (void)exchange(request, pool, "A");
    EXPECT_EQ(gateway.connectionCount(), 1);

    for (const char* key : { "B", "C", "D", "E", "F", "G", "H", "I" })
        (void)pool->session(key);
    // A's session was invalidated: its connection closes, and the next
    // request for A opens a new one on a new session.
    EXPECT_TRUE(gateway.waitForClosedConnections(1, std::chrono::seconds(10)));
    gateway.enqueue(Reply::text(200, "text/plain", "3"));
    const auto received = exchange(request, pool, "A");
    EXPECT_EQ(received.body, "3");
    EXPECT_EQ(gateway.connectionCount(), 2);
}

TEST_F(HTTPSessionPoolGatewayTest, AnExchangeWithoutAPoolClosesItsOwnSession)
{
    gateway.enqueue(Reply::text(200, "text/plain", "1"));
    gateway.enqueue(Reply::text(200, "text/plain", "2"));
    (void)exchange(test::getRequest(gateway.url("/mcp")));
    (void)exchange(test::getRequest(gateway.url("/mcp")));
    EXPECT_EQ(gateway.connectionCount(), 2);
    EXPECT_TRUE(gateway.waitForClosedConnections(2, std::chrono::seconds(10)));
}

} // namespace
} // namespace quix
