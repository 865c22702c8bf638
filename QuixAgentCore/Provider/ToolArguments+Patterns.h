#pragma once

// The pattern searches of one tool call's schema work, shared by the
// validator and the coercion that consults it. Only the files of the tool
// arguments include this.
//
// A schema from outside can make one call search many times: a "pattern" on
// the items of a long array, or "patternProperties" over many names, is
// searched once per element or name, and coercion asks the validator again
// for every alternative it tries. Each search is bounded on its own, but
// thousands of bounded searches still add up, so all the searches of one
// call draw on one step budget, and each distinct pattern is compiled once
// per call. Once the budget is spent, every later search counts as one that
// hit the engine's limits.

#include "Provider/RegularExpression.h"
#include "Values/JSON.h"

#include <map>
#include <string>
#include <string_view>

namespace quix::QuixProviderRules::detail {

class SchemaPatterns {
public:
    // Searches `text` for the pattern compiled from `source` (case
    // sensitive, interpreted). A source that does not compile gives
    // notFound with isValid() false; see RegularExpression::search.
    [[nodiscard]] RegularExpression::Search search(std::string_view source, std::string_view text);
    // Whether the source compiles.
    [[nodiscard]] bool isValid(std::string_view source);

private:
    const RegularExpression& compiled(std::string_view source);

    std::map<std::string, RegularExpression, std::less<>> compiled_;
    RegularExpression::StepBudget budget_;
};

// schemaAccepts, with the searches of `patterns`.
[[nodiscard]] bool schemaAccepts(const JSON& value, const JSON& schema, SchemaPatterns& patterns);

} // namespace quix::QuixProviderRules::detail
