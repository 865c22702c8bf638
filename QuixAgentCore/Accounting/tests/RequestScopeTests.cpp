#include "Accounting/RequestScope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quix {
namespace {

RequestScope ownScope()
{
    return RequestScope { "S", "S", "T", "E", "turn", 0 };
}

JSON link()
{
    return JSON::makeObject({
        { "version", JSON(1) },
        { "depth", JSON(1) },
        { "delegationID", JSON("D") },
        { "childSessionID", JSON("C") },
        { "budgetOwnerSessionID", JSON("P") },
        { "parentTurnID", JSON("PT") },
        { "parentExecutionID", JSON("PE") },
        { "call", JSON::makeObject({ { "parentSessionID", JSON("P") }, { "assistantMessageID", JSON("M") },
                      { "toolCallID", JSON("call_1") } }) },
    });
}

RequestScope delegatedScope()
{
    RequestScope scope { "C", "P", "T", "E", "turn", 3 };
    scope.delegation = link();
    return scope;
}

std::vector<std::string> ids(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("side-" + std::to_string(i));
    return out;
}

struct ValidityCase {
    const char* name;
    std::function<RequestScope()> make;
    bool valid;
};

TEST(RequestScope, Validity)
{
    const ValidityCase cases[] = {
        { "own scope", [] { return ownScope(); }, true },
        { "owner differs without delegation", [] { auto s = ownScope(); s.budgetOwnerSessionID = "O"; return s; }, false },
        { "empty purpose", [] { auto s = ownScope(); s.purpose = ""; return s; }, false },
        { "512-byte purpose", [] { auto s = ownScope(); s.purpose = std::string(512, 'p'); return s; }, true },
        { "513-byte purpose", [] { auto s = ownScope(); s.purpose = std::string(513, 'p'); return s; }, false },
        { "tab in turn id", [] { auto s = ownScope(); s.turnID = "a\tb"; return s; }, false },
        { "DEL in execution id", [] { auto s = ownScope(); s.executionID = "a\x7f"; return s; }, false },
        { "non-ASCII identity", [] { auto s = ownScope(); s.turnID = "tour-\xc3\xa9t\xc3\xa9"; return s; }, true },
        { "generation -1", [] { auto s = ownScope(); s.ownerGeneration = -1; return s; }, false },
        { "128 side parents", [] { auto s = ownScope(); s.sideParents = ids(128); return s; }, true },
        { "129 side parents", [] { auto s = ownScope(); s.sideParents = ids(129); return s; }, false },
        { "empty side parents", [] { auto s = ownScope(); s.sideParents = std::vector<std::string> {}; return s; }, false },
        { "side parents name the source", [] { auto s = ownScope(); s.sideParents = std::vector<std::string> { "A", "S" }; return s; }, false },
        { "duplicate side parent", [] { auto s = ownScope(); s.sideParents = std::vector<std::string> { "A", "A" }; return s; }, false },
        { "child turn 0", [] { auto s = delegatedScope(); s.childTurn = 0; s.parentExecutionID = "PE"; return s; }, false },
        { "child turn 1", [] { auto s = delegatedScope(); s.childTurn = 1; s.parentExecutionID = "PE"; return s; }, true },
        { "child turn without parent execution", [] { auto s = delegatedScope(); s.childTurn = 1; return s; }, false },
        { "child turn with empty parent execution", [] { auto s = delegatedScope(); s.childTurn = 1; s.parentExecutionID = ""; return s; }, false },
        { "child turn without delegation", [] { auto s = ownScope(); s.childTurn = 1; s.parentExecutionID = "PE"; return s; }, false },
        { "delegated child", [] { return delegatedScope(); }, true },
        { "link names another child", [] { auto s = delegatedScope(); s.sourceSessionID = "X"; return s; }, false },
        { "link names another owner", [] { auto s = delegatedScope(); s.budgetOwnerSessionID = "X"; return s; }, false },
        { "link of version 2", [] { auto s = delegatedScope(); JSON::setMember(*s.delegation, "version", JSON(2)); return s; }, false },
        { "link whose child is its parent", [] {
              RequestScope s { "P", "P", "T", "E", "turn", 0 };
              s.delegation = link();
              JSON::setMember(*s.delegation, "childSessionID", JSON("P"));
              return s;
          }, false },
    };
    for (const ValidityCase& c : cases)
        EXPECT_EQ(requestScopeIsValid(c.make()), c.valid) << c.name;
}

TEST(RequestScope, CodingOfTheRequiredKeysAlone)
{
    const JSON coded = requestScopeJSON(ownScope());
    EXPECT_EQ(JSON::objectMembers(coded).size(), 6U);
    EXPECT_EQ(JSON::encodedText(coded),
        R"({"budgetOwnerSessionID":"S","executionID":"E","ownerGeneration":0,"purpose":"turn","sourceSessionID":"S","turnID":"T"})");
    EXPECT_EQ(decodeRequestScope(coded), ownScope());
}

TEST(RequestScope, CodingRoundTripsEveryField)
{
    RequestScope scope = delegatedScope();
    scope.sideParents = std::vector<std::string> { "A", "B" };
    scope.childTurn = 2;
    scope.parentExecutionID = "PE";
    scope.agentDeliveryIDs = std::vector<std::string> { "ev-1" };
    const JSON coded = requestScopeJSON(scope);
    EXPECT_EQ(JSON::objectMembers(coded).size(), 11U);
    EXPECT_EQ(decodeRequestScope(coded), scope);
}

TEST(RequestScope, DecodingRefusesMissingOrMistypedRequiredKeys)
{
    for (const char* key : { "sourceSessionID", "budgetOwnerSessionID", "turnID", "executionID", "purpose",
             "ownerGeneration" }) {
        JSON coded = requestScopeJSON(ownScope());
        JSON missing = JSON::membersExcluding(coded, { key });
        EXPECT_FALSE(decodeRequestScope(missing)) << key;
        JSON::setMember(coded, key, JSON::makeArray({}));
        EXPECT_FALSE(decodeRequestScope(coded)) << key;
    }
    JSON fractional = requestScopeJSON(ownScope());
    JSON::setMember(fractional, "ownerGeneration", JSON(1.5));
    EXPECT_FALSE(decodeRequestScope(fractional));
    EXPECT_FALSE(decodeRequestScope(JSON("scope")));
}

TEST(RequestScope, NullOptionalKeysAreAbsentAndUnknownKeysIgnored)
{
    JSON coded = requestScopeJSON(ownScope());
    for (const char* key : { "delegation", "sideParents", "childTurn", "parentExecutionID", "agentDeliveryIDs" })
        JSON::setMember(coded, key, JSON());
    JSON::setMember(coded, "later", JSON(true));
    EXPECT_EQ(decodeRequestScope(coded), ownScope());
}

TEST(RequestScope, AnEmptyListDiffersFromAnAbsentOne)
{
    RequestScope empty = ownScope();
    empty.agentDeliveryIDs = std::vector<std::string> {};
    EXPECT_NE(empty, ownScope());
    EXPECT_NE(requestScopeJSON(empty), requestScopeJSON(ownScope()));
    EXPECT_EQ(JSON::encodedText(JSON::member(requestScopeJSON(empty), "agentDeliveryIDs")), "[]");
    EXPECT_EQ(decodeRequestScope(requestScopeJSON(empty)), empty);
}

} // namespace
} // namespace quix
