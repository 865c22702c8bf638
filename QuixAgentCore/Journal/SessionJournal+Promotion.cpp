// Promotion of a journal's native format marker (v1 or v2 to v3 or v4).
//
// Only the marker's customType text changes, to one of the same length, so
// every offset and every other Check stays valid. The journal is never edited
// in place: a complete copy with the changed marker is written beside it
// (`<journal>.promotion`), synchronized, and installed by one rename, and the
// folder is synchronized, so a crash leaves either the old file or the new
// one. The writer lock lives on the separate `.lock` file, so the rename keeps
// it. While a promotion runs, appends are refused.

#include "Journal/SessionJournal.h"

#include "Journal/JournalFormat.h"
#include "Journal/JournalRecordReader.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Files/FileOperations.h"
#include "Files/SystemError.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace quix {

namespace {

const char* const recoveryMessage = "The parent and child journals disagree. No delegated task was restarted; inspect "
                                    "their saved history before continuing.";

[[noreturn]] void failRecovery()
{
    throw AgentError("subagent_recovery", recoveryMessage);
}

// Writes are gathered into blocks of this size before they reach the copy.
constexpr std::size_t copyBlockBytes = 1 << 20;

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
        out.append(text.substr(start, found - start));
        out.append(to);
        start = found + from.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string markerMember(std::string_view kind)
{
    return "\"customType\":\"" + std::string(kind) + "\"";
}

} // namespace

void SessionJournal::promote(std::string_view target, AllowV2 allowV2)
{
    assert(target == JournalFormat::markerV3 || target == JournalFormat::markerV4);
    if (promoting_)
        throw AgentError("subagent_promotion_busy", "Journal promotion is in progress");
    if (poisoned_)
        failRecovery();
    if (markerKind_ == target || markerKind_ == JournalFormat::markerV4)
        return;
    const std::string_view promotable = allowV2 == AllowV2::Yes ? JournalFormat::markerV2 : JournalFormat::markerV1;
    if ((markerKind_ != promotable && markerKind_ != JournalFormat::markerV3) || !markerCheck_)
        failRecovery();

    promoting_ = true;
    try {
        synchronize();
    } catch (...) {
        promoting_ = false;
        throw;
    }

    const std::filesystem::path copyPath = JournalFormat::promotionPath(url_);
    ::unlink(copyPath.c_str());
    FileDescriptor copy(::open(copyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Files::fileMode));
    if (!copy) {
        promoting_ = false;
        throw AgentError("subagent_promotion", "Cannot create promotion copy");
    }

    // Whatever happens from here on, the copy goes and the writer leaves the
    // promoting state; a failure after the copy replaced the journal also
    // poisons the writer, because its handle may no longer match the file.
    bool installed = false;
    auto cleanUp = [&](bool failed) noexcept {
        copy.reset();
        ::unlink(copyPath.c_str());
        promoting_ = false;
        if (failed && installed)
            poisoned_ = true;
    };

    try {
        const Check marker = *markerCheck_;
        const std::string oldMember = markerMember(markerKind_);
        const std::string newMember = markerMember(target);
        std::string changedMarker;
        bool markerFound = false;

        auto reader = JournalRecordReader::open(url_, std::nullopt, JournalRecordReader::IncompleteTail::Refuse,
            JournalRecordReader::Digest::Skip, JournalFormat::chunkBytes, 0);
        std::string block;
        block.reserve(copyBlockBytes);
        auto writeBlock = [&] {
            if (int error = Files::writeAll(copy.get(), block.data(), block.size())) {
                errno = error;
                throwSystemError("Cannot write " + copyPath.string());
            }
            block.clear();
        };
        for (;;) {
            std::uint64_t offset = reader.completeBytes();
            std::optional<std::string_view> line = reader.nextLine();
            if (!line)
                break;
            if (offset == marker.offset) {
                if (JournalCheckpoint::lineDigest(*line) != marker.sha256 || !Text::isValidUTF8(*line))
                    failRecovery();
                changedMarker = replacedAll(*line, oldMember, newMember);
                if (changedMarker.size() != line->size() || changedMarker == *line)
                    failRecovery();
                markerFound = true;
                block.append(changedMarker);
            } else {
                block.append(*line);
            }
            block.push_back('\n');
            if (block.size() >= copyBlockBytes)
                writeBlock();
        }
        if (!markerFound)
            failRecovery();
        writeBlock();
        if (::fsync(copy.get()) != 0)
            throwSystemError("Cannot synchronize " + copyPath.string());

        if (::rename(copyPath.c_str(), url_.c_str()) != 0)
            throw AgentError("subagent_promotion", "Cannot install promoted journal");
        installed = true;
        const std::filesystem::path folder = url_.parent_path().empty() ? "." : url_.parent_path();
        try {
            Files::synchronizeFolder(folder);
        } catch (const SystemError&) {
            failRecovery();
        }

        {
            // No synchronization may use the handle while it is replaced.
            const auto exclusive = syncWorker_->exclusive();
            handle_.close();
            handle_ = Files::openForAppending(url_);
        }

        markerKind_ = std::string(target);
        markerCheck_ = Check { marker.offset, marker.length, JournalCheckpoint::lineDigest(changedMarker) };
        resumedFrom_.reset();
        // The sidecar's marker Check no longer matches the file.
        JournalCheckpoint::remove(url_);
    } catch (...) {
        cleanUp(true);
        throw;
    }
    cleanUp(false);
}

void SessionJournal::promoteToV4(AllowV2 allowV2)
{
    promote(JournalFormat::markerV4, allowV2);
}

} // namespace quix
