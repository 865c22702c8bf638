#include "Values/CumulativeUsage.h"

#include "Values/RecordCoding.h"

#include <cmath>

namespace quix {

namespace {

constexpr double twoToThe63 = 9223372036854775808.0;

constexpr std::string_view reported = "reported";
constexpr std::string_view unreported = "unreported";
constexpr std::string_view invalid = "invalid";
constexpr std::string_view overflow = "overflow";

// One number of the normalized object: present exactly when its status is
// "reported".
struct Count {
    std::optional<std::int64_t> value;
    std::string_view status;

    static Count of(std::int64_t number) { return { number, reported }; }
    static Count without(std::string_view status) { return { std::nullopt, status }; }

    [[nodiscard]] JSON jsonValue() const { return value ? JSON(*value) : JSON(); }
};

Count classify(const JSON& raw)
{
    if (JSON::isNull(raw))
        return Count::without(unreported);
    std::optional<std::int64_t> number = JSON::integerValue(raw);
    if (!number || *number < 0)
        return Count::without(invalid);
    return Count::of(*number);
}

// A part (cache or reasoning tokens) larger than its whole contradicts the
// whole; the part is the one dropped, since the whole is what gets billed.
void checkPartOfWhole(Count& part, const Count& whole)
{
    if (part.value && whole.value && *whole.value < *part.value)
        part = Count::without(invalid);
}

bool isCountable(double value)
{
    return std::isfinite(value) && value >= 0 && value < twoToThe63;
}

void accumulate(const JSON& amount, const std::optional<std::string>& statusOverride,
    std::optional<std::int64_t>& total, std::string& status)
{
    if (!total)
        return;
    if (std::optional<std::int64_t> number = JSON::nonNegativeInteger(amount)) {
        std::int64_t sum = 0;
        // The total is written as a double, so a sum that rounds up to 2^63
        // would no longer read back as a 64-bit count.
        if (__builtin_add_overflow(*total, *number, &sum) || !(static_cast<double>(sum) < twoToThe63)) {
            total.reset();
            status = overflow;
            return;
        }
        total = sum;
        return;
    }
    total.reset();
    if (statusOverride)
        status = *statusOverride;
    else
        status = JSON::isNull(amount) ? unreported : invalid;
}

// Written only: nothing reads the totals back from this form.
constexpr auto usageTable = RecordCoding::table("cumulative usage", {
    RecordCoding::nullable<&CumulativeUsage::input>("input"),
    RecordCoding::nullable<&CumulativeUsage::output>("output"),
    RecordCoding::required<&CumulativeUsage::inputStatus>("inputStatus"),
    RecordCoding::required<&CumulativeUsage::outputStatus>("outputStatus"),
});

} // namespace

JSON CumulativeUsage::normalize(const JSON& usage, std::string_view dialect)
{
    const bool responses = dialect == "openai-responses";
    const JSON& inputDetails = JSON::member(usage, "input_tokens_details");
    const JSON& outputDetails = JSON::member(usage, "output_tokens_details");

    Count input = classify(JSON::member(usage, "input_tokens"));
    Count output = classify(JSON::member(usage, "output_tokens"));
    Count total = classify(JSON::member(usage, "total_tokens"));
    Count cacheRead = classify(responses ? JSON::member(inputDetails, "cached_tokens")
                                         : JSON::member(usage, "cache_read_input_tokens"));
    Count cacheWrite = classify(responses ? JSON::member(inputDetails, "cache_write_tokens")
                                          : JSON::member(usage, "cache_creation_input_tokens"));
    Count reasoning = classify(JSON::member(outputDetails, "reasoning_tokens"));

    // Only the responses dialect counts cache tokens inside its input count;
    // every dialect counts reasoning inside output.
    if (responses) {
        checkPartOfWhole(cacheRead, input);
        checkPartOfWhole(cacheWrite, input);
    }
    checkPartOfWhole(reasoning, output);

    if (responses && input.value && cacheRead.value && cacheWrite.value) {
        std::int64_t cached = 0;
        if (__builtin_add_overflow(*cacheRead.value, *cacheWrite.value, &cached) || cached > *input.value) {
            cacheRead = Count::without(invalid);
            cacheWrite = Count::without(invalid);
        }
    }

    if (responses && input.value && output.value) {
        std::int64_t sum = 0;
        if (__builtin_add_overflow(*input.value, *output.value, &sum))
            total = Count::without(invalid);
        else if (total.value && *total.value != sum)
            total = Count::without(invalid);
    }

    Count inputIncludingCache = input;
    if (dialect == "anthropic-messages" && input.value) {
        for (const Count* cache : { &cacheRead, &cacheWrite }) {
            if (cache->status == invalid) {
                inputIncludingCache = Count::without(invalid);
                break;
            }
            if (!cache->value)
                continue;
            std::int64_t sum = 0;
            if (__builtin_add_overflow(*inputIncludingCache.value, *cache->value, &sum)) {
                inputIncludingCache = Count::without(overflow);
                break;
            }
            inputIncludingCache = Count::of(sum);
        }
    }

    JSON status = JSON::makeObject({
        { "input", std::string(input.status) },
        { "output", std::string(output.status) },
        { "cacheRead", std::string(cacheRead.status) },
        { "cacheWrite", std::string(cacheWrite.status) },
        { "reasoning", std::string(reasoning.status) },
        { "total", std::string(total.status) },
        { "inputIncludingCache", std::string(inputIncludingCache.status) },
    });
    return JSON::makeObject({
        { "input", input.jsonValue() },
        { "output", output.jsonValue() },
        { "cacheRead", cacheRead.jsonValue() },
        { "cacheWrite", cacheWrite.jsonValue() },
        { "reasoning", reasoning.jsonValue() },
        { "total", total.jsonValue() },
        { "inputIncludingCache", inputIncludingCache.jsonValue() },
        { "status", std::move(status) },
        { "raw", usage },
    });
}

void CumulativeUsage::add(const JSON& normalized)
{
    // A normalizer that knows the input including cache names it even when it
    // is null; only an object without the member falls back to plain input.
    std::string_view inputKey = JSON::objectMembers(normalized).contains("inputIncludingCache")
        ? "inputIncludingCache"
        : "input";
    const JSON& status = JSON::member(normalized, "status");
    accumulate(JSON::member(normalized, inputKey), JSON::stringValue(JSON::member(status, inputKey)), input,
        inputStatus);
    accumulate(JSON::member(normalized, "output"), JSON::stringValue(JSON::member(status, "output")), output,
        outputStatus);
}

JSON CumulativeUsage::jsonValue() const
{
    return usageTable.encode(*this);
}

std::optional<double> addNonNegativeAmounts(std::optional<double> a, double b)
{
    if (!a || !isCountable(*a) || !isCountable(b))
        return std::nullopt;
    double sum = *a + b;
    if (!std::isfinite(sum) || sum >= twoToThe63)
        return std::nullopt;
    return sum;
}

std::optional<double> nonNegativeAmount(std::optional<double> value)
{
    if (!value || !isCountable(*value))
        return std::nullopt;
    return value;
}

} // namespace quix
