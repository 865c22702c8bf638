#include "fake-gateway/Scenario.h"

#include "fake-gateway/GatewayHeaders.h"
#include "fake-gateway/ResponsesStream.h"
#include "Values/AgentError.h"
#include "Values/FileReading.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <numeric>

namespace quix::fakegateway {

namespace {

constexpr std::int64_t scenarioFileLimit = 64 * 1024 * 1024;
constexpr std::int64_t maxDeltas = 1'000'000;
constexpr std::int64_t maxMilliseconds = 600'000;
constexpr std::int64_t maxFloodBytes = std::int64_t(1) << 32;
constexpr std::string_view topLevel = "top level";

[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw AgentError("invalid_scenario", "Invalid scenario: " + where + " " + what);
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Reads the members of one object of the format, naming each fault by its place.
class ObjectReader {
public:
    ObjectReader(const JSON& value, std::string where) : where_(std::move(where))
    {
        object_ = value.objectIfAny();
        if (!object_)
            fail(where_, "must be an object");
    }

    void allowOnly(std::initializer_list<std::string_view> keys) const
    {
        for (const auto& member : *object_) {
            if (std::find(keys.begin(), keys.end(), member.key) == keys.end())
                fail(where_, "has an unknown member " + member.key);
        }
    }

    [[nodiscard]] const std::string& where() const { return where_; }
    [[nodiscard]] std::string place(std::string_view key) const
    {
        return where_ == topLevel ? std::string(key) : where_ + "." + std::string(key);
    }
    [[nodiscard]] const JSON* find(std::string_view key) const { return object_->find(key); }
    [[nodiscard]] bool has(std::string_view key) const { return object_->contains(key); }

    [[nodiscard]] std::optional<std::string> text(std::string_view key) const
    {
        const auto* value = find(key);
        if (!value)
            return std::nullopt;
        if (const auto* text = value->stringIfAny())
            return *text;
        fail(place(key), "must be a text");
    }

    [[nodiscard]] std::string requiredText(std::string_view key) const
    {
        auto value = text(key);
        if (!value)
            fail(where_, "needs a text member " + std::string(key));
        return *value;
    }

    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view key, std::int64_t min, std::int64_t max) const
    {
        const auto* value = find(key);
        if (!value)
            return std::nullopt;
        auto number = JSON::integerValue(*value);
        if (!number || *number < min || *number > max)
            fail(place(key), "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
        return number;
    }

    [[nodiscard]] std::optional<bool> boolean(std::string_view key) const
    {
        const auto* value = find(key);
        if (!value)
            return std::nullopt;
        if (const auto* flag = value->boolIfAny())
            return *flag;
        fail(place(key), "must be true or false");
    }

    [[nodiscard]] const JSON::Array* array(std::string_view key) const
    {
        const auto* value = find(key);
        if (!value)
            return nullptr;
        if (const auto* elements = value->arrayIfAny())
            return elements;
        fail(place(key), "must be an array");
    }

private:
    const JSON::Object* object_ { nullptr };
    std::string where_;
};

std::string indexed(const std::string& where, std::size_t index)
{
    return where + "[" + std::to_string(index) + "]";
}

std::string fromHex(const std::string& hex, const std::string& where)
{
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        fail(where, "must hold pairs of hexadecimal digits");
    };
    if (hex.size() % 2 != 0)
        fail(where, "must hold pairs of hexadecimal digits");
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return bytes;
}

// Bytes given as "<key>" (a text) or "<key>Hex" (hexadecimal digits).
std::optional<std::string> bytesMember(const ObjectReader& reader, const std::string& key)
{
    if (auto text = reader.text(key))
        return text;
    if (auto hex = reader.text(key + "Hex"))
        return fromHex(*hex, reader.place(key + "Hex"));
    return std::nullopt;
}

Headers readHeaders(const JSON& value, const std::string& where)
{
    Headers headers;
    if (const auto* object = value.objectIfAny()) {
        for (const auto& member : *object) {
            const auto* text = member.value.stringIfAny();
            if (!text)
                fail(where + "." + member.key, "must be a text");
            headers.push_back({ member.key, *text });
        }
        return headers;
    }
    const auto* pairs = value.arrayIfAny();
    if (!pairs)
        fail(where, "must be an array of [name, value] pairs or an object");
    for (std::size_t i = 0; i < pairs->size(); ++i) {
        const auto* pair = (*pairs)[i].arrayIfAny();
        if (!pair || pair->size() != 2 || !(*pair)[0].stringIfAny() || !(*pair)[1].stringIfAny())
            fail(indexed(where, i), "must be a [name, value] pair of texts");
        headers.push_back({ *(*pair)[0].stringIfAny(), *(*pair)[1].stringIfAny() });
    }
    return headers;
}

ErrorBody readErrorBody(const JSON& value, const std::string& where)
{
    ObjectReader reader(value, where);
    reader.allowOnly({ "message", "type", "param", "code" });
    ErrorBody body;
    body.message = reader.requiredText("message");
    auto optionalText = [&](std::string_view key) -> std::optional<std::string> {
        const auto* member = reader.find(key);
        if (!member || JSON::isNull(*member))
            return std::nullopt;
        return reader.text(key);
    };
    body.type = optionalText("type");
    body.param = optionalText("param");
    body.code = optionalText("code");
    return body;
}

// A count of deltas or an explicit list of them.
std::vector<std::string> readDeltas(const ObjectReader& reader, const std::string& text)
{
    const auto* deltas = reader.find("deltas");
    if (!deltas)
        return { text };
    if (const auto* list = deltas->arrayIfAny()) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const auto* piece = (*list)[i].stringIfAny();
            if (!piece)
                fail(indexed(reader.place("deltas"), i), "must be a text");
            out.push_back(*piece);
        }
        if (out.empty())
            fail(reader.place("deltas"), "must not be empty");
        return out;
    }
    auto count = reader.integer("deltas", 1, maxDeltas);
    return splitText(text, *count);
}

std::string joined(const std::vector<std::string>& pieces)
{
    return std::accumulate(pieces.begin(), pieces.end(), std::string());
}

ResponsesStream readStream(const JSON& value, const std::string& where)
{
    ObjectReader reader(value, where);
    reader.allowOnly({ "model", "id", "output", "usage", "usageJSON", "terminal" });
    ResponsesStream stream;
    if (auto model = reader.text("model"))
        stream.model(*model);
    if (auto id = reader.text("id"))
        stream.responseID(*id);
    if (const auto* output = reader.array("output")) {
        for (std::size_t i = 0; i < output->size(); ++i) {
            ObjectReader item((*output)[i], indexed(reader.place("output"), i));
            auto type = item.requiredText("type");
            if (type == "reasoning") {
                item.allowOnly({ "type", "summary", "summaryParts", "deltas" });
                if (const auto* parts = item.array("summaryParts")) {
                    std::vector<std::vector<std::string>> summary;
                    for (std::size_t p = 0; p < parts->size(); ++p) {
                        const auto* deltas = (*parts)[p].arrayIfAny();
                        if (!deltas)
                            fail(indexed(item.place("summaryParts"), p), "must be an array of texts");
                        std::vector<std::string> part;
                        for (const auto& delta : *deltas) {
                            if (!delta.stringIfAny())
                                fail(indexed(item.place("summaryParts"), p), "must be an array of texts");
                            part.push_back(*delta.stringIfAny());
                        }
                        summary.push_back(std::move(part));
                    }
                    stream.reasoningSummaryParts(std::move(summary));
                    continue;
                }
                stream.reasoningSummaryParts({ readDeltas(item, item.requiredText("summary")) });
            } else if (type == "message") {
                item.allowOnly({ "type", "text", "deltas" });
                auto text = item.text("text");
                if (!text && !item.find("deltas"))
                    fail(item.where(), "needs a text member text");
                auto deltas = readDeltas(item, text.value_or(""));
                if (text && joined(deltas) != *text)
                    fail(item.place("deltas"), "must join to the text");
                stream.textDeltas(std::move(deltas));
            } else if (type == "function_call") {
                item.allowOnly({ "type", "callId", "name", "arguments", "deltas" });
                auto arguments = item.text("arguments").value_or("");
                stream.toolCallDeltas(item.requiredText("callId"), item.requiredText("name"),
                    readDeltas(item, arguments));
            } else {
                fail(item.place("type"), "must be reasoning, message or function_call");
            }
        }
    }
    if (reader.has("usage")) {
        ObjectReader usage(*reader.find("usage"), reader.place("usage"));
        usage.allowOnly({ "input", "output", "cached", "reasoning", "cost" });
        Usage value;
        auto limit = std::numeric_limits<std::int64_t>::max() / 4;
        value.inputTokens = usage.integer("input", 0, limit).value_or(0);
        value.outputTokens = usage.integer("output", 0, limit).value_or(0);
        value.cachedTokens = usage.integer("cached", 0, limit).value_or(0);
        value.reasoningTokens = usage.integer("reasoning", 0, limit).value_or(0);
        if (const auto* cost = usage.find("cost"))
            value.cost = *cost;
        stream.usage(value);
    }
    if (const auto* usage = reader.find("usageJSON"))
        stream.usageJSON(*usage);
    if (const auto* terminal = reader.find("terminal")) {
        auto place = reader.place("terminal");
        if (const auto* word = terminal->stringIfAny()) {
            if (*word == "completed")
                stream.completed();
            else if (*word == "none")
                stream.noTerminal();
            else
                fail(place, "must be completed, none, or an object with incomplete, failed or error");
        } else {
            ObjectReader terminalReader(*terminal, place);
            terminalReader.allowOnly({ "incomplete", "failed", "error" });
            if (auto reason = terminalReader.text("incomplete")) {
                stream.incomplete(*reason);
            } else if (terminalReader.has("failed") || terminalReader.has("error")) {
                auto key = terminalReader.has("failed") ? "failed" : "error";
                ObjectReader failure(*terminalReader.find(key), terminalReader.place(key));
                failure.allowOnly({ "code", "message" });
                auto code = failure.requiredText("code");
                auto message = failure.requiredText("message");
                if (std::string_view(key) == "failed")
                    stream.failed(code, message);
                else
                    stream.errorEvent(code, message);
            } else {
                fail(place, "must name incomplete, failed or error");
            }
        }
    }
    return stream;
}

Ending readEnding(const ObjectReader& reader)
{
    const auto* value = reader.find("ending");
    if (!value)
        return Ending::none();
    if (const auto* word = value->stringIfAny()) {
        if (*word == "none")
            return Ending::none();
        if (*word == "done")
            return Ending::done();
    }
    if (value->objectIfAny()) {
        ObjectReader ending(*value, reader.place("ending"));
        ending.allowOnly({ "error" });
        if (const auto* error = ending.find("error"))
            return Ending::withError(readErrorBody(*error, ending.place("error")));
    }
    fail(reader.place("ending"), "must be none, done or {\"error\": {...}}");
}

LineEnd readLineEnd(const ObjectReader& reader)
{
    auto word = reader.text("lineEnd");
    if (!word || *word == "lf")
        return LineEnd::LF;
    if (*word == "crlf")
        return LineEnd::CRLF;
    if (*word == "cr")
        return LineEnd::CR;
    fail(reader.place("lineEnd"), "must be lf, crlf or cr");
}

// Cuts the event pieces as "split" says: one write per event (the default),
// one write for all, every n bytes, or at byte offsets of the whole body.
std::vector<std::string> readSplit(const ObjectReader& reader, std::vector<std::string> pieces)
{
    const auto* value = reader.find("split");
    if (!value)
        return pieces;
    auto place = reader.place("split");
    if (const auto* word = value->stringIfAny()) {
        if (*word == "events")
            return pieces;
        if (*word == "whole")
            return { joined(pieces) };
        fail(place, "must be events, whole, {\"every\": n} or {\"at\": [offsets]}");
    }
    ObjectReader split(*value, place);
    split.allowOnly({ "every", "at" });
    if (auto every = split.integer("every", 1, std::numeric_limits<std::int64_t>::max()))
        return splitEvery(joined(pieces), *every);
    if (const auto* at = split.array("at")) {
        std::vector<std::int64_t> offsets;
        std::int64_t previous = 0;
        for (std::size_t i = 0; i < at->size(); ++i) {
            auto offset = JSON::nonNegativeInteger((*at)[i]);
            if (!offset || *offset <= previous)
                fail(indexed(split.place("at"), i), "must be an ascending positive integer");
            offsets.push_back(*offset);
            previous = *offset;
        }
        return splitAt(joined(pieces), offsets);
    }
    fail(place, "must be events, whole, {\"every\": n} or {\"at\": [offsets]}");
}

std::vector<std::string> readEvents(const JSON::Array& events, const std::string& where, LineEnd lineEnd)
{
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < events.size(); ++i) {
        ObjectReader event(events[i], indexed(where, i));
        event.allowOnly({ "event", "data", "comment", "raw", "rawHex" });
        if (auto comment = event.text("comment")) {
            pieces.push_back(sseComment(*comment, lineEnd));
            continue;
        }
        if (auto raw = bytesMember(event, "raw")) {
            pieces.push_back(*raw);
            continue;
        }
        const auto* data = event.find("data");
        if (!data)
            fail(event.where(), "needs data, comment, raw or rawHex");
        auto text = data->stringIfAny() ? *data->stringIfAny() : JSON::encodedText(*data);
        pieces.push_back(sseEvent(event.text("event"), text, lineEnd));
    }
    return pieces;
}

std::vector<Step> readSteps(const JSON::Array& steps, const std::string& where)
{
    std::vector<Step> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ObjectReader step(steps[i], indexed(where, i));
        step.allowOnly({ "head", "write", "writeHex", "raw", "rawHex", "delayMs", "stall", "timeoutMs", "close",
            "flood", "floodHex", "count", "name" });
        if (step.boolean("head").value_or(false)) {
            out.push_back(Step::head());
        } else if (auto bytes = bytesMember(step, "write")) {
            out.push_back(Step::write(*bytes));
        } else if (auto raw = bytesMember(step, "raw")) {
            out.push_back(Step::raw(*raw));
        } else if (auto delay = step.integer("delayMs", 0, maxMilliseconds)) {
            out.push_back(Step::delay(std::chrono::milliseconds(*delay)));
        } else if (auto name = step.text("stall")) {
            auto timeout = step.integer("timeoutMs", 0, maxMilliseconds).value_or(10'000);
            out.push_back(Step::stall(*name, std::chrono::milliseconds(timeout)));
        } else if (step.boolean("close").value_or(false)) {
            out.push_back(Step::close());
        } else if (auto pattern = bytesMember(step, "flood")) {
            auto count = step.integer("count", 0, maxFloodBytes);
            if (!count)
                fail(step.where(), "needs an integer member count");
            if (static_cast<std::int64_t>(pattern->size()) * *count > maxFloodBytes)
                fail(step.where(), "floods more than " + std::to_string(maxFloodBytes) + " bytes");
            out.push_back(Step::flood(step.text("name").value_or("flood"), *pattern, *count));
        } else {
            fail(step.where(), "must be one of head, write, writeHex, raw, rawHex, delayMs, stall, close, flood");
        }
    }
    return out;
}

Match readMatch(const JSON& value, const std::string& where)
{
    ObjectReader reader(value, where);
    reader.allowOnly({ "method", "path", "model", "headers" });
    Match match;
    match.method = reader.text("method");
    match.path = reader.text("path");
    match.model = reader.text("model");
    if (const auto* headers = reader.find("headers"))
        match.headers = readHeaders(*headers, reader.place("headers"));
    return match;
}

ModelEntry readModel(const JSON& value, const std::string& where)
{
    ObjectReader reader(value, where);
    reader.allowOnly({ "id", "ownedBy", "providerModel", "info" });
    ModelEntry entry;
    entry.id = reader.requiredText("id");
    if (auto ownedBy = reader.text("ownedBy"))
        entry.ownedBy = *ownedBy;
    entry.providerModel = reader.text("providerModel").value_or("");
    if (const auto* info = reader.find("info")) {
        if (!info->objectIfAny())
            fail(reader.place("info"), "must be an object");
        entry.info = *info;
    }
    return entry;
}

} // namespace

bool Match::matches(const RecordedRequest& request) const
{
    if (method && *method != request.method)
        return false;
    if (path && *path != request.path)
        return false;
    for (const auto& wanted : headers) {
        bool found = false;
        for (const auto& header : request.headers)
            found = found || (equalsIgnoringASCIICase(header.name, wanted.name) && header.value == wanted.value);
        if (!found)
            return false;
    }
    if (model && request.model() != *model)
        return false;
    return true;
}

JSON ModelEntry::listEntry() const
{
    return JSON::makeObject(
        { { "id", id }, { "object", "model" }, { "created", JSON(1700000000) }, { "owned_by", ownedBy } });
}

JSON ModelEntry::infoEntry() const
{
    auto provider = providerModel.empty() ? "openai/" + id : providerModel;
    auto details = JSON::isNull(info) ? JSON::makeObject({ { "id", id } }) : info;
    return JSON::makeObject({ { "model_name", id },
        { "litellm_params", JSON::makeObject({ { "model", provider } }) }, { "model_info", details } });
}

JSON modelListBody(const std::vector<ModelEntry>& models)
{
    JSON::Array data;
    for (const auto& model : models)
        data.push_back(model.listEntry());
    return JSON::makeObject({ { "data", JSON(std::move(data)) }, { "object", "list" } });
}

JSON modelInfoBody(const std::vector<ModelEntry>& models)
{
    JSON::Array data;
    for (const auto& model : models)
        data.push_back(model.infoEntry());
    return JSON::makeObject({ { "data", JSON(std::move(data)) } });
}

Reply Scenario::replyFromJSON(const JSON& value, const std::string& where)
{
    ObjectReader reader(value, where);
    reader.allowOnly({ "status", "reason", "headers", "gateway", "framing", "contentLength", "closeConnection",
        "delayMs", "stallBetweenWrites", "delayBetweenWritesMs", "closeAfterBodyBytes", "json", "jsonText", "text",
        "textHex", "contentType", "error", "redirect", "stream", "events", "steps", "closeBeforeHead", "ending",
        "lineEnd", "split" });

    const char* sources[] = { "json", "jsonText", "text", "textHex", "error", "redirect", "stream", "events",
        "steps", "closeBeforeHead" };
    std::string source;
    for (const char* key : sources) {
        if (!reader.has(key))
            continue;
        if (!source.empty())
            fail(where, "has both " + source + " and " + key);
        source = key;
    }
    auto status = reader.integer("status", 100, 999);
    auto statusOr = [&](int fallback) { return status ? static_cast<int>(*status) : fallback; };

    Reply reply;
    if (source == "json") {
        reply = Reply::json(statusOr(200), *reader.find("json"));
    } else if (source == "jsonText") {
        reply = Reply::jsonText(statusOr(200), *reader.text("jsonText"));
    } else if (source == "text" || source == "textHex") {
        reply = Reply::text(statusOr(200), reader.text("contentType").value_or("text/plain; charset=utf-8"),
            *bytesMember(reader, "text"));
    } else if (source == "error") {
        reply = Reply::error(statusOr(500), readErrorBody(*reader.find("error"), reader.place("error")));
    } else if (source == "redirect") {
        reply = Reply::redirect(statusOr(302), *reader.text("redirect"));
    } else if (source == "stream" || source == "events") {
        auto lineEnd = readLineEnd(reader);
        std::vector<std::string> pieces;
        if (source == "stream") {
            pieces = readStream(*reader.find("stream"), reader.place("stream")).pieces(readEnding(reader), lineEnd);
        } else {
            pieces = readEvents(*reader.array("events"), reader.place("events"), lineEnd);
            auto ending = readEnding(reader);
            if (ending.kind != Ending::Kind::None)
                pieces.push_back(ending.bytes(lineEnd));
        }
        reply = Reply::eventStream(readSplit(reader, std::move(pieces)));
        reply.status = statusOr(200);
    } else if (source == "steps") {
        reply.status = statusOr(200);
        reply.steps = readSteps(*reader.array("steps"), reader.place("steps"));
    } else if (source == "closeBeforeHead") {
        reply = Reply::closeBeforeHead();
    } else {
        reply.status = statusOr(200);
        reply.steps.push_back(Step::head());
    }
    if (source != "stream" && source != "events") {
        for (const char* key : { "ending", "lineEnd", "split" }) {
            if (reader.has(key))
                fail(reader.place(key), "belongs to stream or events replies only");
        }
    }

    if (auto reason = reader.text("reason"))
        reply.reason = *reason;
    if (const auto* headers = reader.find("headers")) {
        for (auto& header : readHeaders(*headers, reader.place("headers")))
            reply.headers.push_back(std::move(header));
    }
    if (const auto* gateway = reader.find("gateway"))
        reply.withGateway(GatewayHeaders::fromJSON(*gateway, reader.place("gateway")));
    if (auto framing = reader.text("framing")) {
        if (*framing == "length")
            reply.framing = Framing::ContentLength;
        else if (*framing == "chunked")
            reply.framing = Framing::Chunked;
        else if (*framing == "close")
            reply.framing = Framing::CloseDelimited;
        else
            fail(reader.place("framing"), "must be length, chunked or close");
    }
    if (auto length = reader.integer("contentLength", 0, std::numeric_limits<std::int64_t>::max()))
        reply.contentLength = *length;
    if (reader.boolean("closeConnection").value_or(false))
        reply.closeConnection = true;
    if (auto name = reader.text("stallBetweenWrites"))
        reply.stallBetweenWrites(*name);
    if (auto delay = reader.integer("delayBetweenWritesMs", 0, maxMilliseconds))
        reply.delayBetweenWrites(std::chrono::milliseconds(*delay));
    if (auto cut = reader.integer("closeAfterBodyBytes", 0, std::numeric_limits<std::int64_t>::max()))
        reply.closeAfterBodyBytes(*cut);
    if (auto delay = reader.integer("delayMs", 0, maxMilliseconds))
        reply.beforeHead(Step::delay(std::chrono::milliseconds(*delay)));
    return reply;
}

Scenario Scenario::fromJSON(const JSON& value)
{
    ObjectReader reader(value, std::string(topLevel));
    reader.allowOnly({ "routes", "models" });
    Scenario scenario;
    if (const auto* routes = reader.array("routes")) {
        for (std::size_t i = 0; i < routes->size(); ++i) {
            auto where = indexed("routes", i);
            ObjectReader route((*routes)[i], where);
            route.allowOnly({ "match", "reply", "replies", "repeatLast" });
            Route out;
            if (const auto* match = route.find("match"))
                out.match = readMatch(*match, route.place("match"));
            if (route.has("reply") == route.has("replies"))
                fail(where, "needs exactly one of reply and replies");
            if (const auto* single = route.find("reply"))
                out.replies.push_back(replyFromJSON(*single, route.place("reply")));
            if (const auto* replies = route.array("replies")) {
                if (replies->empty())
                    fail(route.place("replies"), "must not be empty");
                for (std::size_t r = 0; r < replies->size(); ++r)
                    out.replies.push_back(replyFromJSON((*replies)[r], indexed(route.place("replies"), r)));
            }
            out.repeatLast = route.boolean("repeatLast").value_or(false);
            scenario.routes.push_back(std::move(out));
        }
    }
    if (const auto* models = reader.array("models")) {
        for (std::size_t i = 0; i < models->size(); ++i)
            scenario.models.push_back(readModel((*models)[i], indexed("models", i)));
    }
    return scenario;
}

Scenario Scenario::fromFile(const std::filesystem::path& path)
{
    return fromJSON(JSON::parse(readRegularFile(path, scenarioFileLimit)));
}

} // namespace quix::fakegateway
