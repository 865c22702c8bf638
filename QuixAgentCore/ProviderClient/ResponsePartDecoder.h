#pragma once

// Turns the events of one provider request attempt into the observable pieces
// of the reply: visible text, refusals, reasoning summaries and text, tool
// arguments and opaque provider items, each with how it changes (begins,
// grows, is replaced, ends). Every record made is also folded into the
// attempt's response timeline, and the response's terminal status closes it.
//
// Two event shapes are read, chosen once by the profile's API style: the
// Responses stream ("openai-responses") and the Messages stream (any other
// style). Delta events often name neither their item nor its call: the
// decoder remembers the item each output-item or block-start event carried,
// by output index, and the last output index seen, so the events of one
// attempt must be decoded in arrival order, by one caller.
//
// A terminal event ("response.completed", "response.incomplete",
// "message_stop") and a whole, non-streamed response body are projected from
// the complete response instead: one "replace" record per part, marked as
// canonical evidence.
//
// Decoding never fails: missing or mistyped members fall back to absent
// values, "unknown", empty text or no record. A call id that breaks the
// provider tool-call id rule is left out, not reported.

#include "Shared/ResponseTimeline.h"
#include "Values/JSON.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quix {

class ResponsePartDecoder {
public:
    // The longest item id and tool name a record carries, in UTF-8 bytes.
    static constexpr std::int64_t itemIDLimit = 256;
    static constexpr std::int64_t nameLimit = 128;

    ResponsePartDecoder(std::string api, std::string attemptID);

    // The records of one event (a non-object counts as empty), in the order
    // made, each already folded into the timeline. `whole` is true for a
    // complete response body that did not arrive as a stream.
    std::vector<ResponsePartEvent> decode(const JSON& event, std::optional<double> observedAt, bool whole);

    // The timeline built so far.
    [[nodiscard]] const ResponseTimeline& timeline() const noexcept { return timeline_; }
    // The number of records made so far.
    [[nodiscard]] std::int64_t ordinal() const noexcept { return ordinal_; }

private:
    struct Record {
        std::int64_t outputIndex { 0 };
        std::optional<std::string> itemID {};
        std::int64_t partIndex { 0 };
        std::string kind {};
        std::string update {};
        std::string text {};
        std::optional<std::string> callID {};
        std::optional<std::string> name {};
        std::optional<std::int64_t> providerSequence {};
    };

    void decodeResponsesEvent(const std::string& type, const JSON& event, std::optional<std::int64_t> sequence);
    void decodeMessagesEvent(const std::string& type, const JSON& event);
    void project(const JSON& response, bool whole);
    // Completes a record with the decoder's fields and appends it.
    void add(Record record, const char* evidence);

    std::string api_ {};
    std::string attemptID_ {};
    std::int64_t ordinal_ { 0 };
    std::map<std::int64_t, JSON> items_ {};
    std::int64_t lastOutputIndex_ { 0 };
    ResponseTimeline timeline_;
    // The records of the call in progress.
    std::vector<ResponsePartEvent> made_ {};
    std::optional<double> observedAt_ {};
};

} // namespace quix
