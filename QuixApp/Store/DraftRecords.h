#pragma once

// A chat's unsent composer content (DraftRecord, with the edit of a sent or a
// queued message under way) and each command the user asked the application
// to send (CommandIntent): their JSON forms, equality and the small draft
// operations the store and the drafts code share.
//
// Attachments and skill chips belong to the composer and the skills code;
// the store keeps them as the JSON objects those write and looks only at the
// members it needs ("id"; for chips also "contentHash", "metadataHash" and
// "arguments").

#include "Composer/AttachmentRecord.h"
#include "Skills/SkillChip.h"
#include "Values/JSON.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quix::app {

using StringSet = std::set<std::string>;

struct MessageEditDraft {
    std::string messageID;
    std::string originalText;
    std::optional<std::vector<AttachmentRecord>> originalAttachments;
    std::optional<std::vector<SkillChip>> originalSkills;
    std::optional<std::string> sourceTimeline;
    std::optional<std::string> sourceTextDigest;
    std::optional<bool> inputReviewRequired;
    std::optional<StringSet> originalSubmissionReviews;
    std::optional<bool> inputPending;
    std::optional<std::string> sourcePrefix;

    friend bool operator==(const MessageEditDraft&, const MessageEditDraft&) = default;
};

struct QueuedEditDraft {
    std::string editID;
    std::string turnID;
    std::string rewrite;
    std::string originalDigest;
    std::optional<bool> beginOnly;
    std::optional<std::string> pending;
    std::optional<std::string> sentDigest;
    std::optional<std::vector<SkillChip>> skills;
    std::optional<std::vector<SkillChip>> originalSkills;

    friend bool operator==(const QueuedEditDraft&, const QueuedEditDraft&) = default;

    // A new edit of a queued message: the digest of the original text
    // trimmed, the digest of the sent text when one is given.
    [[nodiscard]] static QueuedEditDraft make(std::string editID, std::string turnID, std::string rewrite,
        std::string_view originalText, std::optional<std::string_view> sentText);
};

struct DraftRecord {
    std::string id;
    std::string text;
    std::optional<std::vector<AttachmentRecord>> attachments;
    std::optional<std::vector<SkillChip>> skills;
    std::optional<MessageEditDraft> edit;
    std::optional<QueuedEditDraft> queuedEdit;
    std::optional<StringSet> submissionReviews;

    friend bool operator==(const DraftRecord&, const DraftRecord&) = default;

    [[nodiscard]] std::string jsonText() const;
    // Throws the decoder's error (AgentError "undecodable_record").
    [[nodiscard]] static DraftRecord decode(std::string_view bytes);
    [[nodiscard]] static DraftRecord fromJSON(const JSON& value);

    // Blank text, and no attachments and no skills.
    [[nodiscard]] bool isEmpty() const;
    // The flag of the draft write events and the draft marks.
    [[nodiscard]] bool hasContent() const;
    // Absent lists and sets made empty, so that drafts compare by content.
    [[nodiscard]] DraftRecord normalized() const;
    // This draft with the other's content added after it.
    [[nodiscard]] DraftRecord merged(const DraftRecord& other) const;
    [[nodiscard]] bool contains(const DraftRecord& other) const;
    // Adds the review keys to a non-empty draft and to a non-empty original
    // of its edit.
    void addSubmissionReviews(const StringSet& keys);
};

struct CommandIntent {
    std::string id;
    std::string sessionID;
    std::string turnID;
    std::string text;
    std::string state;
    std::optional<std::string> epoch;
    std::optional<std::vector<AttachmentRecord>> attachments;
    std::optional<std::vector<SkillChip>> skills;
    std::optional<bool> draftReviewTracked;
    std::optional<std::string> queueEditID;
    std::optional<std::string> submissionOwner;

    friend bool operator==(const CommandIntent&, const CommandIntent&) = default;

    [[nodiscard]] std::string jsonText() const;
    [[nodiscard]] static CommandIntent decode(std::string_view bytes);
    [[nodiscard]] static CommandIntent fromJSON(const JSON& value);
};

// A conflicting copy of a draft kept under its own id.
struct SavedDraftConflict {
    std::string id;
    DraftRecord draft;

    friend bool operator==(const SavedDraftConflict&, const SavedDraftConflict&) = default;
};

// SHA-256 of the text's UTF-8 bytes in lower-case hexadecimal.
[[nodiscard]] std::string textDigest(std::string_view text);
// The digest of a queued message's text with its skill chips.
[[nodiscard]] std::string queuedEditDigest(std::string_view text, const std::vector<SkillChip>& skills);

// The text of an object member, or the empty text.
[[nodiscard]] std::string memberText(const JSON& object, std::string_view key);

} // namespace quix::app
