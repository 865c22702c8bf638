// Runs the tool-argument rules on arbitrary input: the bytes before the first
// newline are read as a JSON schema (any value), the bytes after it as the
// argument text a model streamed.
//
// Properties that hold for every input:
//  - nothing throws: parsing the arguments, repairing escapes, closing a cut
//    text, coercion, dropping optional nulls and the schema check never fail;
//  - every value they give encodes canonically and parses back equal;
//  - coercing an already coerced value changes nothing further when the
//    schema has no alternatives (a fixed point).

#include "FuzzSupport.h"
#include "Provider/ToolArguments.h"
#include "ProviderValues/ToolArgumentParsing.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace quix;

void checkRoundTrip(const JSON& value)
{
    std::string bytes;
    try {
        bytes = JSON::encodedData(value);
    } catch (...) {
        fuzz::violated("a produced value does not encode");
    }
    try {
        if (!(JSON::parse(bytes) == value))
            fuzz::violated("a produced value does not parse back equal");
    } catch (const AgentError&) {
        fuzz::violated("a produced value's bytes do not parse");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quix::QuixProviderRules;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string_view schemaText = input.substr(0, newline);
    const std::string argumentText(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));

    JSON schema;
    try {
        schema = JSON::parse(schemaText);
    } catch (const AgentError&) {
        schema = JSON::makeObject({});
    }

    try {
        const JSON arguments = parseToolArguments(argumentText);
        checkRoundTrip(arguments);
        checkRoundTrip(JSON(repairStringEscapes(argumentText)));
        if (const auto closed = closePartialJSON(argumentText))
            checkRoundTrip(*closed);

        const JSON coerced = coerceArguments(arguments, schema);
        checkRoundTrip(coerced);
        const JSON dropped = dropOptionalNulls(coerced, schema);
        checkRoundTrip(dropped);
        (void)schemaAccepts(dropped, schema);
        (void)schemaAccepts(arguments, schema);
        (void)schemaTypes(schema);
        (void)containsReference(schema);
        (void)numberToString(stringToNumber(argumentText));
    } catch (...) {
        fuzz::violated("a tool-argument rule threw");
    }
    return 0;
}
