#include "Store/StoreRecords.h"

#include "Store/StoreJSON.h"
#include "Text/Text.h"

#include <cmath>
#include <vector>

namespace quix::app {

namespace {

// Decodes one code point at `index`; invalid bytes count as one unit.
char32_t codePointAt(std::string_view text, std::size_t index, std::size_t& length)
{
    const auto byte = static_cast<unsigned char>(text[index]);
    auto continuation = [&](std::size_t offset) -> char32_t {
        return static_cast<unsigned char>(text[index + offset]) & 0x3F;
    };
    if (byte < 0x80) {
        length = 1;
        return byte;
    }
    if ((byte & 0xE0) == 0xC0 && index + 1 < text.size()) {
        length = 2;
        return (char32_t(byte & 0x1F) << 6) | continuation(1);
    }
    if ((byte & 0xF0) == 0xE0 && index + 2 < text.size()) {
        length = 3;
        return (char32_t(byte & 0x0F) << 12) | (continuation(1) << 6) | continuation(2);
    }
    if ((byte & 0xF8) == 0xF0 && index + 3 < text.size()) {
        length = 4;
        return (char32_t(byte & 0x07) << 18) | (continuation(1) << 12) | (continuation(2) << 6) | continuation(3);
    }
    length = 1;
    return 0xFFFD;
}

// White space and line breaks: tab to carriage return, next line, the space
// separators and the line and paragraph separators.
bool isWhitespaceOrNewline(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string joinedWords(std::string_view text)
{
    std::string result;
    std::size_t index = 0;
    bool inWord = false;
    std::size_t wordStart = 0;
    const auto endWord = [&](std::size_t end) {
        if (!result.empty())
            result += ' ';
        result.append(text.substr(wordStart, end - wordStart));
    };
    while (index < text.size()) {
        std::size_t length = 1;
        const char32_t c = codePointAt(text, index, length);
        if (isWhitespaceOrNewline(c)) {
            if (inWord)
                endWord(index);
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            wordStart = index;
        }
        index += length;
    }
    if (inWord)
        endWord(text.size());
    return result;
}

std::string normalizedTitle(std::string_view title, const char* refusal)
{
    std::string joined = joinedWords(title);
    if (joined.empty())
        throw AgentError("failure", refusal);
    return std::string(Text::graphemePrefix(joined, 120));
}

} // namespace

std::string normalizedChatTitle(std::string_view title)
{
    return normalizedTitle(title, "Enter a title for this chat.");
}

std::string normalizedTopicTitle(std::string_view title)
{
    return normalizedTitle(title, "Enter a title for this topic.");
}

bool isValidIdentifier(std::string_view text)
{
    if (text.empty() || text.size() > 128)
        return false;
    std::size_t index = 0;
    while (index < text.size()) {
        std::size_t length = 1;
        const char32_t c = codePointAt(text, index, length);
        if (isWhitespaceOrNewline(c) || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            return false;
        index += length;
    }
    return true;
}

std::optional<std::string> normalizedSubagentTaskName(const std::optional<std::string>& name)
{
    if (!name)
        return std::nullopt;
    std::string result = *name;
    if (result == "/root")
        result = "main";
    else if (result.starts_with("/root/"))
        result.erase(0, 6);
    if (result.empty() || result.size() > 64)
        return std::nullopt;
    for (const char c : result)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return std::nullopt;
    return result;
}

std::optional<ChatRecord> eligibleParentChat(const ChatRecord& parent, std::string_view workspaceID)
{
    if (parent.workspaceID != workspaceID || parent.delegation || parent.imported)
        return std::nullopt;
    return parent;
}

// --- TopicRecord -----------------------------------------------------------------

std::string TopicRecord::jsonText() const
{
    return ObjectWriter()
        .text("id", id)
        .text("workspaceID", workspaceID)
        .text("title", title)
        .number("createdAt", createdAt)
        .boolean("expanded", expanded)
        .integer("revision", revision)
        .finish();
}

TopicRecord TopicRecord::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "topic");
    RecordReader reader(value, "topic");
    TopicRecord topic;
    topic.id = reader.text("id");
    topic.workspaceID = reader.text("workspaceID");
    topic.title = reader.text("title");
    topic.createdAt = reader.number("createdAt");
    topic.expanded = reader.optionalBoolean("expanded").value_or(true);
    topic.revision = reader.optionalInteger("revision").value_or(0);
    return topic;
}

bool TopicRecord::isValid() const
{
    if (!isValidIdentifier(id) || !isValidIdentifier(workspaceID) || workspaceID == "scratch")
        return false;
    if (!std::isfinite(createdAt) || revision < 0)
        return false;
    try {
        return normalizedTopicTitle(title) == title;
    } catch (const AgentError&) {
        return false;
    }
}

// --- TranscriptAnchor --------------------------------------------------------------

std::string TranscriptAnchor::jsonText() const
{
    return ObjectWriter().text("id", id).number("offset", offset).boolean("followsBottom", followsBottom).finish();
}

TranscriptAnchor TranscriptAnchor::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "transcript anchor");
    RecordReader reader(value, "transcript anchor");
    return TranscriptAnchor { reader.text("id"), reader.number("offset"), reader.boolean("followsBottom") };
}

// --- SessionDeletionRecord ------------------------------------------------------------

std::string SessionDeletionRecord::jsonText() const
{
    return ObjectWriter()
        .text("id", id)
        .text("ownerID", ownerID)
        .text("workspaceID", workspaceID)
        .optionalText("path", path)
        .optionalBoolean("repairCompleted", repairCompleted)
        .optionalInteger("sideDepth", sideDepth)
        .finish();
}

SessionDeletionRecord SessionDeletionRecord::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "session deletion");
    RecordReader reader(value, "session deletion");
    SessionDeletionRecord record;
    record.id = reader.text("id");
    record.ownerID = reader.text("ownerID");
    record.workspaceID = reader.text("workspaceID");
    record.path = reader.optionalText("path");
    record.repairCompleted = reader.optionalBoolean("repairCompleted");
    record.sideDepth = reader.optionalInteger("sideDepth");
    return record;
}

bool SessionDeletionRecord::isSideEntry() const
{
    if (!sideDepth || *sideDepth < 1 || *sideDepth > 128)
        return false;
    if (id.empty() || id.size() > 128 || id == "." || id == "..")
        return false;
    std::size_t index = 0;
    while (index < id.size()) {
        std::size_t length = 1;
        const char32_t c = codePointAt(id, index, length);
        if (c == '/' || c == '\\' || c == ':' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028
            || c == 0x2029)
            return false;
        index += length;
    }
    return true;
}

// --- Side keeping ------------------------------------------------------------------

std::string SideKeepIntent::jsonText() const
{
    return ObjectWriter().encoded("chat", chat.jsonText()).optionalText("publicationOwner", publicationOwner).finish();
}

SideKeepIntent SideKeepIntent::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "side keep");
    RecordReader reader(value, "side keep");
    const JSON* chat = reader.find("chat");
    if (!chat)
        reader.fail("chat");
    return SideKeepIntent { ChatRecord::fromJSON(*chat), reader.optionalText("publicationOwner") };
}

std::string SideKeepRegistration::jsonText() const
{
    return ObjectWriter().encoded("expected", expected.jsonText()).optionalText("path", path).finish();
}

SideKeepRegistration SideKeepRegistration::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "side keep registration");
    RecordReader reader(value, "side keep registration");
    const JSON* expected = reader.find("expected");
    if (!expected)
        reader.fail("expected");
    return SideKeepRegistration { ChatRecord::fromJSON(*expected), reader.optionalText("path") };
}

// --- ChatModelDefaults -------------------------------------------------------------

ChatModelDefaults ChatModelDefaults::from(const ChatRecord& chat)
{
    ChatModelDefaults defaults;
    if (chat.model) {
        const std::string_view trimmed = Text::trimmedWhitespace(*chat.model);
        bool clean = !trimmed.empty() && trimmed.size() <= 200;
        for (const char c : trimmed)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                clean = false;
        if (clean)
            defaults.model = std::string(trimmed);
    }
    defaults.thinkingLevel = chat.thinkingLevel;
    defaults.contextWindow = chat.contextWindow;
    defaults.maxOutputTokens = chat.maxOutputTokens;
    defaults.modelOutputLimit = chat.modelOutputLimit;
    defaults.outputBudgetVersion = chat.outputBudgetVersion;
    return defaults;
}

std::string ChatModelDefaults::jsonText() const
{
    return ObjectWriter()
        .optionalText("model", model)
        .optionalText("thinkingLevel", thinkingLevel)
        .optionalInteger("contextWindow", contextWindow)
        .optionalInteger("maxOutputTokens", maxOutputTokens)
        .optionalInteger("modelOutputLimit", modelOutputLimit)
        .optionalInteger("outputBudgetVersion", outputBudgetVersion)
        .finish();
}

ChatModelDefaults ChatModelDefaults::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "chat model defaults");
    RecordReader reader(value, "chat model defaults");
    ChatModelDefaults defaults;
    defaults.model = reader.optionalText("model");
    defaults.thinkingLevel = reader.optionalText("thinkingLevel");
    defaults.contextWindow = reader.optionalInteger("contextWindow");
    defaults.maxOutputTokens = reader.optionalInteger("maxOutputTokens");
    defaults.modelOutputLimit = reader.optionalInteger("modelOutputLimit");
    defaults.outputBudgetVersion = reader.optionalInteger("outputBudgetVersion");
    return defaults;
}

} // namespace quix::app
