#include "Shared/RetainedContent.h"

#include "Shared/RetainedConversation.h"
#include "Shared/TextPage.h"
#include "Values/AgentError.h"
#include "Values/Base64.h"
#include "Values/Digest.h"
#include "Text/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quix {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

AgentError cannotPrepare()
{
    return AgentError("content_read", "Cannot prepare retained conversation text");
}

AgentError cannotRead()
{
    return AgentError("content_read", "Cannot read retained conversation text");
}

// An unnamed file in the temporary folder. O_EXCL keeps it from ever being
// linked into the folder, so it has no name at any moment.
int openSideFile()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        throw cannotPrepare();
    int file = -1;
    do {
        file = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_EXCL, S_IRUSR | S_IWUSR);
    } while (file < 0 && errno == EINTR);
    if (file < 0)
        throw cannotPrepare();
    return file;
}

void writeAll(int file, std::string_view bytes, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(file, bytes.data() + done, bytes.size() - done,
            static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw cannotPrepare();
        }
        done += static_cast<std::size_t>(written);
    }
}

void feedLengthPrefixed(StreamingSHA256& digest, std::string_view text)
{
    digest.update(std::to_string(text.size()));
    digest.update(":");
    digest.update(text);
}

// The first bytes of a row as a preview: a character cut at the end, and any
// replacement character at either end, are dropped.
std::string preview(std::string_view text)
{
    std::string cut = Text::repairedUTF8(text.substr(0, std::min(text.size(), RetainedContent::previewBytes)));
    std::string_view view = cut;
    while (view.starts_with(replacementCharacter))
        view.remove_prefix(replacementCharacter.size());
    while (view.ends_with(replacementCharacter))
        view.remove_suffix(replacementCharacter.size());
    return std::string(view);
}

std::int64_t countOccurrences(std::string_view text, std::string_view query)
{
    // memmem skips through the text far faster than a first-byte scan when
    // the query begins with a common letter.
    std::int64_t count = 0;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (static_cast<std::size_t>(end - at) >= query.size()) {
        const void* found = ::memmem(at, static_cast<std::size_t>(end - at), query.data(), query.size());
        if (!found)
            break;
        ++count;
        at = static_cast<const char*>(found) + query.size();
    }
    return count;
}

// The caseless form of ASCII text is its lower case. Writes it to `out` and
// returns true when `text` is ASCII; returns false at once otherwise. Works
// on eight bytes at a time: the search spends most of its time here.
bool lowerASCII(std::string_view text, std::string& out)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t high = 0x8080808080808080ULL;
    out.resize(text.size());
    const char* from = text.data();
    char* to = out.data();
    std::size_t left = text.size();
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        if (word & high)
            return false;
        // Bytes from 'A' to 'Z' get their high bit set, which becomes 0x20.
        const std::uint64_t fromA = word + ones * (0x80 - 'A');
        const std::uint64_t pastZ = word + ones * (0x80 - 'Z' - 1);
        word |= (fromA & ~pastZ & high) >> 2;
        std::memcpy(to, &word, 8);
        from += 8;
        to += 8;
        left -= 8;
    }
    for (; left > 0; --left, ++from, ++to) {
        const auto c = static_cast<unsigned char>(*from);
        if (c >= 0x80)
            return false;
        *to = static_cast<char>(c | ((static_cast<unsigned char>(c - 'A') < 26) << 5));
    }
    return true;
}


} // namespace


std::shared_ptr<RetainedContent> RetainedContent::make(Key key, HistorySource& source,
    const CancellationCheck& checkCancelled, Progress progress, ReadObserver readObserver)
{
    source.openJournal();
    struct JournalCloser {
        HistorySource& source;
        ~JournalCloser() { source.closeJournal(); }
    } closer { source };

    // From here on a failure destroys the store, which closes the unnamed
    // file; nothing remains of the build.
    auto store = std::make_shared<RetainedContent>(Passkey {});
    store->file_ = openSideFile();

    const std::size_t total = source.rowCount();
    store->rows_.reserve(total);
    store->rowHashes_.reserve(32 * total);
    StreamingSHA256 digest;
    std::uint64_t writeOffset = 0;
    for (std::size_t begin = 0; begin < total; begin += batchSize) {
        const std::size_t end = std::min(begin + batchSize, total);
        struct BatchRelease {
            HistorySource& source;
            ~BatchRelease() { source.releaseLoadedRows(); }
        } release { source };
        checkCancelled();
        source.loadOlderRows(begin, end, checkCancelled);
        for (std::size_t position = begin; position < end; ++position) {
            if (progress)
                progress("content");
            checkCancelled();
            RowMessage message = source.historyMessage(position);
            const std::string text = renderRow(message.role, message.kind, message.detail, message.content,
                message.responseTimeline);
            feedLengthPrefixed(digest, message.id);
            feedLengthPrefixed(digest, text);
            const auto rowDigest = RetainedConversation::rowDigest(message.id, text);
            store->rowHashes_.append(reinterpret_cast<const char*>(rowDigest.data()), rowDigest.size());
            writeAll(store->file_, text, writeOffset);
            store->rows_.push_back(Row { std::move(message.id), writeOffset, static_cast<std::int64_t>(text.size()) });
            writeOffset += text.size();
        }
    }
    checkCancelled();

    store->key_ = std::move(key);
    store->digest_ = digest.hexDigest();
    store->encodedRowHashes_ = base64Encoded(store->rowHashes_);
    store->readObserver_ = std::move(readObserver);
    return store;
}

RetainedContent::~RetainedContent()
{
    // The file has no name; closing it releases its space. A failing close
    // loses nothing that anyone could still read.
    if (file_ >= 0)
        ::close(file_);
}

std::string RetainedContent::revisionToken() const
{
    return "retained:" + std::to_string(key_.generation);
}

std::string RetainedContent::rowText(std::size_t index, const CancellationCheck& checkCancelled) const
{
    return Text::repairedUTF8(rawRowBytes(index, checkCancelled));
}

std::string RetainedContent::rawRowBytes(std::size_t index, const CancellationCheck& checkCancelled) const
{
    return rawBytes(rows_[index].offset, rows_[index].length, checkCancelled);
}

std::string RetainedContent::rawBytes(std::uint64_t offset, std::int64_t length, const CancellationCheck& checkCancelled) const
{
    const Row row { {}, offset, length };
    std::string bytes(static_cast<std::size_t>(row.length), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        checkCancelled();
        const ssize_t count = ::pread(file_, bytes.data() + done, bytes.size() - done,
            static_cast<off_t>(row.offset + done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw cannotRead();
        }
        if (count == 0)
            throw cannotRead();
        if (readObserver_)
            readObserver_(static_cast<std::int64_t>(count));
        done += static_cast<std::size_t>(count);
    }
    return bytes;
}

JSON RetainedContent::searchRow(std::size_t index, std::string_view raw, std::string_view foldedQuery, bool queryIsEmpty,
    std::string& scratch) const
{
    std::string text;
    std::int64_t count = 0;
    if (lowerASCII(raw, scratch)) {
        // Most rows are ASCII, which needs no repair and whose caseless form
        // was made in the same pass as the check.
        text = raw.substr(0, std::min(raw.size(), previewBytes));
        if (!queryIsEmpty) {
            count = foldedQuery.empty() ? 0 : countOccurrences(scratch, foldedQuery);
            if (count == 0)
                return nullptr;
        }
    } else {
        text = Text::repairedUTF8(raw);
        if (!queryIsEmpty) {
            count = foldedQuery.empty() ? 0 : countOccurrences(Text::caseFolded(text), foldedQuery);
            if (count == 0)
                return nullptr;
        }
    }
    return JSON::makeObject({
        { "id", rows_[index].id },
        { "position", index + 1 },
        { "preview", preview(text) },
        { "count", count },
    });
}

JSON RetainedContent::search(std::string_view query, std::size_t start, const CancellationCheck& checkCancelled) const
{
    // Matching ignores case (and canonical equivalence): both sides are
    // compared in their caseless forms.
    const bool queryIsEmpty = query.empty();
    const std::string foldedQuery = queryIsEmpty ? std::string() : Text::caseFolded(query);
    const std::size_t total = rows_.size();
    JSON::Array hits;
    std::size_t index = std::min(start, total);
    // Rows lie back to back in the file, so a run of them is read with one
    // call: a syscall per row of a few kilobytes would cost more than the
    // matching.
    std::string block;
    std::string scratch;
    std::size_t blockBegin = index;
    std::size_t blockEnd = index;
    while (index < total) {
        checkCancelled();
        if (index >= blockEnd) {
            blockBegin = index;
            blockEnd = index + 1;
            std::int64_t bytes = rows_[index].length;
            while (blockEnd < total && bytes + rows_[blockEnd].length <= searchBlockBytes) {
                bytes += rows_[blockEnd].length;
                ++blockEnd;
            }
            block = rawBytes(rows_[blockBegin].offset, bytes, checkCancelled);
        }
        const std::string_view raw = std::string_view(block).substr(
            static_cast<std::size_t>(rows_[index].offset - rows_[blockBegin].offset), static_cast<std::size_t>(rows_[index].length));
        JSON hit = searchRow(index, raw, foldedQuery, queryIsEmpty, scratch);
        if (!JSON::isNull(hit))
            hits.push_back(std::move(hit));
        ++index;
        if (hits.size() >= searchHitLimit)
            break;
    }
    return JSON::makeObject({
        { "hits", JSON(std::move(hits)) },
        { "total", total },
        { "next", index < total ? JSON(index) : JSON(nullptr) },
    });
}

JSON RetainedContent::page(std::int64_t first, std::int64_t last, std::int64_t index, std::int64_t offset,
    const std::optional<std::string>& digest, const CancellationCheck& checkCancelled) const
{
    const auto rowCount = static_cast<std::int64_t>(rows_.size());
    if (!(1 <= first && first <= last && last <= rowCount && first <= index && index <= last))
        throw AgentError("invalid_range", "Invalid history range");

    const std::lock_guard lock(pageLock_);
    checkCancelled();
    if (digest) {
        if (!selected_ || selected_->first != first || selected_->last != last || !selected_->digest)
            selected_ = SelectedRange { first, last, RetainedConversation::selectionDigest(rowHashes_, first, last) };
        if (!selected_->digest || *selected_->digest != *digest)
            throw AgentError("history_changed", "History changed; refresh the selection");
    }
    if (!decoded_ || decoded_->position != index) {
        // Forget the old row first, so that a failed read leaves no stale text.
        decoded_.reset();
        decoded_ = DecodedRow { index, rowText(static_cast<std::size_t>(index - 1), checkCancelled) };
    }
    const JSON textPart = textPage(decoded_->text, offset, pageUnits);

    JSON next = nullptr;
    if (const JSON& pageNext = JSON::member(textPart, "next"); !JSON::isNull(pageNext))
        next = JSON::makeObject({ { "index", index }, { "offset", pageNext } });
    else if (index < last)
        next = JSON::makeObject({ { "index", index + 1 }, { "offset", 0 } });
    return JSON::makeObject({
        { "text", JSON::member(textPart, "text") },
        { "next", std::move(next) },
    });
}

} // namespace quix
