#pragma once

// Before a tool runs, its arguments are fitted to the tool's parameter
// schema: null members the schema does not require are dropped, and scalars
// of the wrong type ("5" for 5, "true" for true) are converted. Beside them
// stands a validator for the subset of JSON Schema these decisions consult.
// Nothing here fails: what cannot be fitted is passed on unchanged, and the
// tool reports its own error.
//
// Schemas come from MCP servers and values from models, so neither is
// trusted. Recursion stops at schemaDepthLimit levels of schema or value
// nesting: below it a schema counts as holding a reference (values are left
// alone) and as accepting everything. The "pattern" and "patternProperties"
// expressions run with the regular-expression limits of RegularExpression.h,
// and a search that hits a limit counts like a pattern that does not compile.

#include "Values/JSON.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quix::QuixProviderRules {

inline constexpr std::size_t schemaDepthLimit = 64;

// The type names of a schema: its "type" when that is a string, the string
// elements of "type" when it is an array, otherwise none.
[[nodiscard]] std::vector<std::string> schemaTypes(const JSON& schema);

// True when the schema holds a "$ref" member at any depth.
[[nodiscard]] bool containsReference(const JSON& schema);

// Whether the value satisfies the schema's keywords of the supported subset
// ("type", "enum", "const", the object, array, string and number bounds,
// "allOf", "anyOf", "oneOf", "not"). A bool schema accepts by its value; a
// schema of another kind, an unknown keyword, "$ref" and a keyword of the
// wrong kind impose nothing.
[[nodiscard]] bool schemaAccepts(const JSON& value, const JSON& schema);

// The value with each member removed whose property the schema declares,
// does not require, and types so that null is not accepted; recursing into
// declared properties and array items. Never fails.
[[nodiscard]] JSON dropOptionalNulls(const JSON& value, const JSON& schema);

// The value with scalars converted to the types the schema asks for
// ("allOf" in turn, then the first fitting "anyOf" and "oneOf" alternative,
// then "type"), recursing into declared properties, additional properties
// and items where the schema's type allows. Never fails.
[[nodiscard]] JSON coerceArguments(const JSON& value, const JSON& schema);

// A scalar converted to the named type when a conversion exists ("42" to 42,
// "true" to true, 1 to true, 5 to "5", null to 0, "" to null, …); otherwise
// the value unchanged. Objects and arrays are never converted.
[[nodiscard]] JSON convertScalar(const JSON& value, std::string_view typeName);

// JavaScript's conversion of a string to a number: trimmed, "" is 0,
// "Infinity" with an optional sign, "0x"/"0o"/"0b" integers, or a decimal
// literal; NaN for anything else.
[[nodiscard]] double stringToNumber(std::string_view text);

// JavaScript's conversion of a number to a string: the shortest digits that
// read back, in positional form for exponents up to 21 and down to -6,
// otherwise as "<d>[.<ddd>]e<sign><n>".
[[nodiscard]] std::string numberToString(double number);

} // namespace quix::QuixProviderRules
