// The full-table scans that tell the clean-up of pasted images and tool
// outputs which files the records still name, and which chat journals it
// must read as well. A scan that another connection's write overlapped is
// refused, so a file is never deleted on an answer that was already stale.
// Rows the scan cannot use stop it: here a row passed over could be the one
// naming a file.

#include "Store/MetadataStore.h"

#include "Composer/PastedImages.h"
#include "Families/ToolOutputReferences.h"
#include "Store/MetadataStore+Statement.h"
#include "Text/Text.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>

namespace quix::app {

namespace {

// One compiled pattern; every match of a text, or the first group of each.
class Pattern {
public:
    explicit Pattern(const char* source)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, PCRE2_UTF, &error,
            &offset, nullptr);
        context_ = pcre2_match_context_create(nullptr);
        // The patterns have no nested repetition; the limits only keep a
        // pathological text from costing more than a scan should.
        pcre2_set_match_limit(context_, 1'000'000);
        pcre2_set_depth_limit(context_, 1000);
    }
    ~Pattern()
    {
        pcre2_match_context_free(context_);
        pcre2_code_free(code_);
    }
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    void matches(std::string_view text, int group, std::set<std::string>& into) const
    {
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
        PCRE2_SIZE start = 0;
        while (start <= text.size()) {
            const int result = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                PCRE2_NO_UTF_CHECK, data.get(), context_);
            if (result < 0)
                return;
            const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
            if (offsets[2 * group] != PCRE2_UNSET)
                into.insert(std::string(text.substr(offsets[2 * group], offsets[2 * group + 1] - offsets[2 * group])));
            // The patterns never match the empty text.
            start = offsets[1];
        }
    }

private:
    pcre2_code* code_ { nullptr };
    pcre2_match_context* context_ { nullptr };
};

const Pattern& pastedImages()
{
    static const Pattern pattern(pastedImageNamePattern);
    return pattern;
}

const Pattern& toolOutputs()
{
    static const Pattern pattern(toolOutputReferencePattern);
    return pattern;
}

// The chat a record of a chat-source kind carries; none for other kinds.
std::optional<ChatRecord> chatSource(std::string_view kind, const std::string& value)
{
    if (kind == "chat")
        return ChatRecord::decode(value);
    if (kind == "side-keep" || kind == "side-keep-retained")
        return SideKeepIntent::decode(value).chat;
    return std::nullopt;
}

// The journal a chat source keeps: its path, or its default journal when a
// file is there.
std::optional<std::string> journalOf(const ChatRecord& chat, const std::filesystem::path& stateFolder)
{
    if (chat.path)
        return chat.path;
    std::string path = defaultJournalPath(stateFolder.string(), chat);
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return path;
    return std::nullopt;
}

void collectStrings(const JSON& value, std::set<std::string>& found)
{
    if (const std::string* text = value.stringIfAny()) {
        toolOutputs().matches(*text, 1, found);
    } else if (const JSON::Array* elements = value.arrayIfAny()) {
        for (const JSON& element : *elements)
            collectStrings(element, found);
    } else if (const JSONObject* members = value.objectIfAny()) {
        for (const JSONMember& member : *members) {
            toolOutputs().matches(member.key, 1, found);
            collectStrings(member.value, found);
        }
    }
}

bool excluded(std::string_view kind, const std::string& id, const std::set<std::string>& excludedChats)
{
    if (kind == "chat" || kind == "draft" || kind == "handoff")
        return excludedChats.contains(id);
    if (kind.starts_with("pending:") || kind.starts_with("receipt:"))
        return excludedChats.contains(std::string(kind.substr(8)));
    return false;
}

} // namespace

MetadataStore::PastedImageReferences MetadataStore::pastedImageReferences(const std::filesystem::path& stateFolder)
{
    PastedImageReferences result;
    result.token = referenceToken();
    {
        Statement statement(database(), "SELECT kind,value FROM records");
        while (statement.step()) {
            const std::optional<std::string> kind = statement.bytesAt(0);
            const std::optional<std::string> value = statement.bytesAt(1);
            if (!kind || !value)
                throw StoreError::invalidRecord();
            pastedImages().matches(Text::repairedUTF8(*value), 0, result.names);
            if (std::optional<ChatRecord> chat = chatSource(*kind, *value))
                if (std::optional<std::string> journal = journalOf(*chat, stateFolder))
                    result.journals.insert(*journal);
        }
    }
    if (referenceToken() != result.token)
        throw StoreError::staleRevision();
    return result;
}

MetadataStore::ToolOutputReferences MetadataStore::toolOutputReferences(const std::filesystem::path& stateFolder,
    const std::set<std::string>& candidates, const std::set<std::string>& excludedChats)
{
    ToolOutputReferences result;
    result.token = referenceToken();
    {
        Statement statement(database(), "SELECT kind,id,value FROM records");
        while (statement.step()) {
            const std::optional<std::string> kind = statement.bytesAt(0);
            const std::optional<std::string> id = statement.bytesAt(1);
            const std::optional<std::string> value = statement.bytesAt(2);
            if (!kind || !id || !value)
                throw StoreError::invalidRecord();
            if (excluded(*kind, *id, excludedChats))
                continue;
            const std::optional<ChatRecord> chat = chatSource(*kind, *value);
            std::set<std::string> found;
            collectStrings(JSON::parse(*value), found);
            for (const std::string& name : found)
                if (candidates.contains(name))
                    result.names.insert(name);
            if (chat)
                if (std::optional<std::string> journal = journalOf(*chat, stateFolder))
                    result.journals.insert(*journal);
        }
    }
    if (referenceToken() != result.token)
        throw StoreError::staleRevision();
    return result;
}

} // namespace quix::app
