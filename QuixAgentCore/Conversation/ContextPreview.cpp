#include "Conversation/ContextPreview.h"

#include "Shared/PrettyJSON.h"
#include "Shared/TextPage.h"
#include "Values/AgentError.h"
#include "Values/ISOTime.h"
#include "Values/RandomUUID.h"
#include "Text/Text.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <optional>

namespace quix {

namespace {

struct FixedSection {
    const char* id;
    const char* title;
};

constexpr FixedSection fixedSections[] = {
    { "instructions", "Instructions" },
    { "tools", "Available tools" },
    { "sources", "Instruction sources" },
    { "request", "Complete prepared request" },
};
constexpr std::int64_t fixedSectionCount = 4;

bool isWord(const JSON& value, std::string_view word)
{
    const std::string* text = value.stringIfAny();
    return text && Text::canonicallyEqual(*text, word);
}

// A member that is present and not null.
const JSON* presentMember(const JSON& object, std::string_view key)
{
    const JSON& member = JSON::member(object, key);
    return JSON::isNull(member) ? nullptr : &member;
}

JSON itemEntry(const JSON& item, std::int64_t position)
{
    const std::string* typeText = JSON::member(item, "type").stringIfAny();
    const std::string type = typeText ? *typeText : std::string("message");
    std::string label;
    if (const std::string* role = JSON::member(item, "role").stringIfAny())
        label = *role;
    else if (Text::canonicallyEqual(type, "function_call_output"))
        label = "Tool result";
    else if (Text::canonicallyEqual(type, "function_call"))
        label = "Tool call";
    else if (Text::canonicallyEqual(type, "reasoning"))
        label = "Reasoning / provider state";
    else
        label = type;
    return JSON::makeObject({
        { "id", "input:" + std::to_string(position) },
        { "title", std::to_string(position + 1) + ". " + label },
        { "kind", type },
    });
}

// The item number of an "input:<n>" id; Swift-style decimal with an optional
// sign.
std::optional<std::int64_t> itemNumber(std::string_view id)
{
    constexpr std::string_view prefix = "input:";
    if (!id.starts_with(prefix))
        return std::nullopt;
    std::string_view digits = id.substr(prefix.size());
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-')
        digits.remove_prefix(1);
    return Text::parseInt64(digits);
}

} // namespace

// Texts by entry id, the most recently read first. An entry's text is shared
// with the pages being cut from it, so a reader never holds the lock while
// paging. Texts read longest ago are dropped once the kept ones pass the
// budget, so the memo never holds much more than one complete request; the
// text read last always stays.
struct ContextPreview::RenderedSections {
    static constexpr std::size_t budgetBytes = static_cast<std::size_t>(maxBodyBytes);

    std::mutex lock;
    std::list<std::pair<std::string, std::shared_ptr<const std::string>>> texts;
    std::size_t bytes { 0 };
};

ContextPreview::ContextPreview()
    : rendered_(std::make_unique<RenderedSections>())
{
}

ContextPreview::ContextPreview(const ContextPreview& other)
    : revision(other.revision)
    , createdAt(other.createdAt)
    , body(other.body)
    , metadata(other.metadata)
    , sources(other.sources)
    , rendered_(std::make_unique<RenderedSections>())
{
}

ContextPreview::ContextPreview(ContextPreview&&) noexcept = default;

ContextPreview& ContextPreview::operator=(const ContextPreview& other)
{
    if (this != &other)
        *this = ContextPreview(other);
    return *this;
}

ContextPreview& ContextPreview::operator=(ContextPreview&&) noexcept = default;

ContextPreview::~ContextPreview() = default;

ContextPreview ContextPreview::make(JSON body, JSON metadata, std::vector<JSON> sources)
{
    if (JSON::encodedSize(body) > maxBodyBytes)
        throw AgentError("request_limit", "The prepared context exceeds the 32 MiB request limit");
    ContextPreview preview;
    preview.revision = randomUUIDText();
    preview.createdAt = std::chrono::system_clock::now();
    preview.body = std::move(body);
    preview.metadata = std::move(metadata);
    preview.sources = std::move(sources);
    return preview;
}

const JSON* ContextPreview::leadingInstruction() const
{
    const JSON::Array* input = JSON::member(body, "input").arrayIfAny();
    if (!input || input->empty())
        return nullptr;
    const JSON& first = input->front();
    if (!JSON::isObject(first))
        return nullptr;
    const JSON& role = JSON::member(first, "role");
    if (!isWord(role, "developer") && !isWord(role, "system"))
        return nullptr;
    if (!JSON::member(first, "content").stringIfAny())
        return nullptr;
    return &first;
}

std::span<const JSON> ContextPreview::requestItems() const
{
    if (presentMember(body, "input")) {
        const JSON::Array* input = JSON::member(body, "input").arrayIfAny();
        if (!input)
            return {};
        std::span<const JSON> items(*input);
        return leadingInstruction() ? items.subspan(1) : items;
    }
    const JSON::Array* messages = JSON::member(body, "messages").arrayIfAny();
    return messages ? std::span<const JSON>(*messages) : std::span<const JSON>();
}

JSON ContextPreview::page(std::int64_t offset) const
{
    const std::span<const JSON> items = requestItems();
    const auto itemCount = static_cast<std::int64_t>(items.size());
    const std::int64_t total = fixedSectionCount + itemCount;
    if (offset < 0 || offset > total)
        throw AgentError("invalid_range", "Context item offset is out of range");

    JSON::Array entries;
    const std::int64_t end = std::min(offset + entriesPerPage, total);
    for (std::int64_t position = offset; position < end; ++position) {
        if (position < fixedSectionCount) {
            const FixedSection& section = fixedSections[position];
            entries.push_back(JSON::makeObject({
                { "id", section.id },
                { "title", section.title },
                { "kind", section.id },
            }));
            continue;
        }
        const std::int64_t item = position - fixedSectionCount;
        entries.push_back(itemEntry(items[static_cast<std::size_t>(item)], item));
    }

    JSON result = JSON::isObject(metadata) ? metadata : JSON(JSONObject {});
    JSON::setMember(result, "revision", revision);
    JSON::setMember(result, "createdAt", ISOTime::format(createdAt));
    JSON::setMember(result, "items", JSON(std::move(entries)));
    JSON::setMember(result, "totalItems", total);
    JSON::setMember(result, "inputItems", itemCount);
    JSON::setMember(result, "next", offset + entriesPerPage < total ? JSON(offset + entriesPerPage) : JSON(nullptr));
    return result;
}

JSON ContextPreview::section(std::string_view id, std::int64_t offset) const
{
    const std::shared_ptr<const std::string> text = sectionText(id);
    JSON result = textPage(*text, offset, sectionPageUnits);
    JSON::setMember(result, "revision", revision);
    JSON::setMember(result, "section", std::string(id));
    return result;
}

std::shared_ptr<const std::string> ContextPreview::sectionText(std::string_view id) const
{
    // A moved-from preview has no table; it renders each time.
    if (!rendered_)
        return std::make_shared<const std::string>(renderedSection(id));
    RenderedSections& memo = *rendered_;
    std::lock_guard guard(memo.lock);
    const auto found = std::find_if(memo.texts.begin(), memo.texts.end(), [&](const auto& entry) { return entry.first == id; });
    if (found != memo.texts.end()) {
        memo.texts.splice(memo.texts.begin(), memo.texts, found);
        return found->second;
    }
    // Only entries that exist are kept: an unknown id throws before this.
    auto text = std::make_shared<const std::string>(renderedSection(id));
    memo.texts.emplace_front(std::string(id), text);
    memo.bytes += text->size();
    while (memo.bytes > RenderedSections::budgetBytes && memo.texts.size() > 1) {
        memo.bytes -= memo.texts.back().second->size();
        memo.texts.pop_back();
    }
    return text;
}

std::string ContextPreview::renderedSection(std::string_view id) const
{
    static const JSON null;
    const JSON* value = &null;
    JSON built;
    if (id == "instructions") {
        if (const JSON* instruction = leadingInstruction())
            value = &JSON::member(*instruction, "content");
        else if (const JSON* instructions = presentMember(body, "instructions"))
            value = instructions;
        else if (const JSON* system = presentMember(body, "system"))
            value = system;
    } else if (id == "tools") {
        value = presentMember(body, "tools");
        if (!value) {
            built = JSON(JSON::Array {});
            value = &built;
        }
    } else if (id == "sources") {
        built = JSON(JSON::Array(sources.begin(), sources.end()));
        value = &built;
    } else if (id == "request") {
        value = &body;
    } else {
        const std::span<const JSON> items = requestItems();
        const std::optional<std::int64_t> item = itemNumber(id);
        if (!item || *item < 0 || *item >= static_cast<std::int64_t>(items.size()))
            throw AgentError("invalid_range", "Unknown context item");
        value = &items[static_cast<std::size_t>(*item)];
    }

    const std::string* text = value->stringIfAny();
    return Text::repairedUTF8(text ? *text : prettyPrintedJSON(*value));
}

} // namespace quix
