#pragma once

// Builds the event stream a gateway sends for one Responses-API reply.
//
// A test says what the reply holds, in output order ("reasoning summary R in
// 2 deltas, text X in 3 deltas, a call of tool Y with arguments Z in 4
// deltas"), the usage and how the reply ends, and gets the exact sequence of
// events a real gateway sends: response.created, response.in_progress, per
// item its added / part / delta / done events, and the terminal event, with
// "sequence_number" counting up from 0. Ids are deterministic: the response
// is "resp_1" unless set, items are "rs_<index>", "msg_<index>" and
// "fc_<index>" by output index, and "created_at" is 1700000000.

#include "fake-gateway/EventStreamText.h"
#include "fake-gateway/Reply.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quix::fakegateway {

// The usage object of a Responses reply.
struct Usage {
    std::int64_t inputTokens { 0 };
    std::int64_t outputTokens { 0 };
    std::int64_t cachedTokens { 0 };
    std::int64_t reasoningTokens { 0 };
    std::optional<JSON> cost {}; // the gateway's own "cost" member, when it reports one

    // {"input_tokens", "input_tokens_details": {"cached_tokens"},
    //  "output_tokens", "output_tokens_details": {"reasoning_tokens"},
    //  "total_tokens", "cost"?}.
    [[nodiscard]] JSON json() const;
};

// How the bytes of a stream end after its last event.
struct Ending {
    enum class Kind {
        None,  // the body just ends
        Done,  // "data: [DONE]" and a blank line
        Error, // a bare "data: {"error": ...}" line with no event name, and a blank line
    };
    Kind kind { Kind::None };
    ErrorBody error {};

    [[nodiscard]] static Ending none() { return {}; }
    [[nodiscard]] static Ending done() { return { Kind::Done, {} }; }
    [[nodiscard]] static Ending withError(ErrorBody body) { return { Kind::Error, std::move(body) }; }

    // The bytes this ending adds; empty for None.
    [[nodiscard]] std::string bytes(LineEnd lineEnd = LineEnd::LF) const;
};

class ResponsesStream {
public:
    struct Event {
        std::string name {};
        std::string data {};
    };

    ResponsesStream& model(std::string value);
    ResponsesStream& responseID(std::string value);

    // A reasoning item with one summary part, its text cut into `deltas` pieces.
    ResponsesStream& reasoningSummary(const std::string& text, std::int64_t deltas = 1);
    // A reasoning item with one summary part per element, each given as its deltas.
    ResponsesStream& reasoningSummaryParts(std::vector<std::vector<std::string>> parts);
    // A message item with one output text, cut into `deltas` pieces.
    ResponsesStream& text(const std::string& text, std::int64_t deltas = 1);
    ResponsesStream& textDeltas(std::vector<std::string> deltas);
    // A function call item whose argument text is cut into `deltas` pieces.
    ResponsesStream& toolCall(std::string callID, std::string name, const std::string& arguments,
        std::int64_t deltas = 1);
    ResponsesStream& toolCallDeltas(std::string callID, std::string name, std::vector<std::string> deltas);

    ResponsesStream& usage(const Usage& value);
    // A usage member of any shape (a malformed one, say).
    ResponsesStream& usageJSON(JSON value);

    // How the reply ends; "response.completed" unless one of these is called.
    ResponsesStream& completed();
    ResponsesStream& incomplete(std::string reason);
    // "response.failed" whose response carries {"code", "message"} as "error".
    ResponsesStream& failed(std::string code, std::string message);
    // An "error" event after the items, and no terminal event.
    ResponsesStream& errorEvent(std::string code, std::string message);
    // No terminal event at all: the stream stops after the items.
    ResponsesStream& noTerminal();

    // The events in order, with their names and data texts.
    [[nodiscard]] std::vector<Event> events() const;
    // The bytes of each event, then the ending's bytes as one more piece
    // unless the ending is None.
    [[nodiscard]] std::vector<std::string> pieces(const Ending& ending = Ending::none(),
        LineEnd lineEnd = LineEnd::LF) const;
    [[nodiscard]] std::string body(const Ending& ending = Ending::none(), LineEnd lineEnd = LineEnd::LF) const;
    // The terminal response object (status "completed", "incomplete" or
    // "failed"), also the body of a whole JSON reply.
    [[nodiscard]] JSON responseObject() const;

    // A 200 event-stream reply, chunked, one chunk per piece.
    [[nodiscard]] Reply reply(const Ending& ending = Ending::none(), LineEnd lineEnd = LineEnd::LF) const;
    // A 200 whole JSON reply of the response object.
    [[nodiscard]] Reply jsonReply() const;

private:
    enum class ItemKind { Reasoning, Message, FunctionCall };
    struct Item {
        ItemKind kind { ItemKind::Message };
        std::vector<std::vector<std::string>> parts; // reasoning: deltas per summary part; message: one part
        std::string callID {};
        std::string name {};
    };
    enum class Terminal { Completed, Incomplete, Failed, ErrorEvent, None };

    [[nodiscard]] JSON itemDone(const Item& item, std::int64_t index) const;
    [[nodiscard]] JSON responseWith(const std::string& status, JSON output) const;

    std::string model_ { "gpt-5" };
    std::string responseID_ { "resp_1" };
    std::vector<Item> items_;
    std::optional<JSON> usage_;
    Terminal terminal_ { Terminal::Completed };
    std::string incompleteReason_;
    std::string errorCode_;
    std::string errorMessage_;
};

} // namespace quix::fakegateway
