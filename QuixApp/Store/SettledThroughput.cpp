#include "Store/SettledThroughput.h"

#include "Records/RecordJSON.h"

#include <cmath>

namespace quix::app {

std::string SettledThroughput::jsonText() const
{
    return ObjectWriter()
        .number("outputDurationMilliseconds", decodeMilliseconds)
        .number("measuredOutputTokens", outputTokens)
        .integer("outputSpeedSamples", samples)
        .integer("requests", requests)
        .finish();
}

SettledThroughput SettledThroughput::fromJSON(const JSON& value)
{
    RecordReader reader(value, "settled throughput");
    SettledThroughput record;
    record.decodeMilliseconds = reader.optionalNumber("outputDurationMilliseconds").value_or(0);
    record.outputTokens = reader.optionalNumber("measuredOutputTokens").value_or(0);
    record.samples = reader.optionalInteger("outputSpeedSamples").value_or(0);
    record.requests = reader.optionalInteger("requests").value_or(0);
    return record;
}

std::optional<double> SettledThroughput::outputTokensPerSecond() const noexcept
{
    if (samples < 1 || !std::isfinite(decodeMilliseconds) || decodeMilliseconds <= 0)
        return std::nullopt;
    if (!std::isfinite(outputTokens) || outputTokens < 1)
        return std::nullopt;
    // Seconds first, then the quotient: the other order can differ in the
    // last bit, and every view must show the same figure.
    const double seconds = decodeMilliseconds / 1000;
    const double figure = outputTokens / seconds;
    if (!std::isfinite(figure))
        return std::nullopt;
    return figure;
}

} // namespace quix::app
