#include "Journal/JournalRecordReader.h"

#include "Journal/JournalFormat.h"
#include "Values/AgentError.h"
#include "Files/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {

namespace {

constexpr std::int64_t maximumChunkBytes = 1'048'576;

AgentError changedWhileRead()
{
    return AgentError("session_damaged", "The source journal changed while it was being read");
}

AgentError recordTooLarge()
{
    return AgentError("session_damaged", "An individual journal record exceeds 32 MiB");
}

} // namespace

JournalRecordReader JournalRecordReader::open(const std::filesystem::path& url,
    std::optional<std::uint64_t> expectedSize, IncompleteTail incompleteTail, Digest digest,
    std::int64_t chunkBytes, std::uint64_t startOffset)
{
    JournalRecordReader reader;
    reader.file_.reset(::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!reader.file_)
        throw AgentError("file_unavailable", "Cannot open " + url.string());

    struct stat status { };
    if (::fstat(reader.file_.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        throw AgentError("not_regular_file", "Only regular files can be read");
    reader.size_ = static_cast<std::uint64_t>(status.st_size);
    reader.device_ = static_cast<std::uint64_t>(status.st_dev);
    reader.inode_ = static_cast<std::uint64_t>(status.st_ino);

    if (expectedSize && *expectedSize != reader.size_)
        throw changedWhileRead();

    reader.incompleteTail_ = incompleteTail;
    if (digest == Digest::Compute)
        reader.hasher_.emplace();
    reader.chunkBytes_ = static_cast<std::size_t>(std::clamp<std::int64_t>(chunkBytes, 1, maximumChunkBytes));

    if (startOffset != 0) {
        if (reader.hasher_ || reader.size_ < startOffset)
            throw changedWhileRead();
        if (::lseek(reader.file_.get(), static_cast<off_t>(startOffset), SEEK_SET) < 0)
            throwSystemError("Cannot seek " + url.string());
        reader.bytesRead_ = startOffset;
        reader.completeBytes_ = startOffset;
    }
    return reader;
}

// Closing is attempted by the descriptor's owner; its error is ignored there.
JournalRecordReader::~JournalRecordReader() = default;

std::optional<std::string_view> JournalRecordReader::nextLine()
{
    rawLine_.clear();
    if (finished_)
        return std::nullopt;

    bool discarding = false;
    for (;;) {
        if (cursor_ < bufferLength_) {
            const char* base = buffer_.data();
            const void* found = std::memchr(base + cursor_, '\n', bufferLength_ - cursor_);
            const std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : bufferLength_;
            const std::size_t piece = end - cursor_;

            if (!discarding && rawLine_.size() + piece <= JournalFormat::maximumLineBytes) {
                if (found) {
                    std::string_view line;
                    if (rawLine_.empty()) {
                        line = std::string_view(base + cursor_, piece);
                    } else {
                        rawLine_.append(base + cursor_, piece);
                        line = rawLine_;
                    }
                    cursor_ = end + 1;
                    completeBytes_ = bytesRead_ - (bufferLength_ - cursor_);
                    return line;
                }
                rawLine_.append(base + cursor_, piece);
                cursor_ = end;
            } else if (incompleteTail_ == IncompleteTail::Allow && !found) {
                // The oversized bytes may still turn out to be an unterminated
                // tail, which is tolerated; they are dropped, never buffered.
                rawLine_.clear();
                cursor_ = end;
                discarding = true;
            } else {
                throw recordTooLarge();
            }
        }
        if (!readChunk())
            return finish();
    }
}

bool JournalRecordReader::readChunk()
{
    if (bytesRead_ == size_)
        return false;
    if (buffer_.size() < chunkBytes_)
        buffer_.resize(chunkBytes_);
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - bytesRead_, chunkBytes_));
    ssize_t count;
    do {
        count = ::read(file_.get(), buffer_.data(), wanted);
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        throwSystemError("Cannot read journal");
    if (count == 0)
        throw changedWhileRead();
    if (hasher_)
        hasher_->update(std::string_view(buffer_.data(), static_cast<std::size_t>(count)));
    cursor_ = 0;
    bufferLength_ = static_cast<std::size_t>(count);
    bytesRead_ += static_cast<std::uint64_t>(count);
    return true;
}

std::optional<std::string_view> JournalRecordReader::finish()
{
    struct stat status { };
    if (::fstat(file_.get(), &status) != 0 || status.st_size < 0
        || static_cast<std::uint64_t>(status.st_size) != bytesRead_)
        throw changedWhileRead();
    finished_ = true;
    if (hasher_) {
        digest_ = hasher_->hexDigest();
        hasher_.reset();
    }
    const bool hasTail = !rawLine_.empty();
    rawLine_.clear();
    rawLine_.shrink_to_fit();
    buffer_.clear();
    buffer_.shrink_to_fit();
    bufferLength_ = 0;
    cursor_ = 0;
    if (hasTail && incompleteTail_ == IncompleteTail::Refuse)
        throw AgentError("session_damaged", "Incomplete journal tail preserved; recover a copy before continuing");
    return std::nullopt;
}

std::optional<JSON> JournalRecordReader::next()
{
    for (;;) {
        std::optional<std::string_view> line = nextLine();
        if (!line)
            return std::nullopt;
        if (!line->empty())
            return JSON::parse(*line);
    }
}

void JournalRecordReader::checkUnchanged() const
{
    struct stat status { };
    if (::fstat(file_.get(), &status) != 0 || status.st_size < 0
        || static_cast<std::uint64_t>(status.st_size) != size_)
        throw changedWhileRead();
}

void JournalRecordReader::checkPathUnchanged(const std::filesystem::path& url) const
{
    checkUnchanged();
    struct stat status { };
    if (::lstat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_dev) != device_ || static_cast<std::uint64_t>(status.st_ino) != inode_
        || status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) != size_)
        throw changedWhileRead();
}

bool JournalRecordReader::isNativeFormatMarker(std::string_view customType) noexcept
{
    return customType == JournalFormat::markerV1 || customType == JournalFormat::markerV2
        || customType == JournalFormat::markerV3 || customType == JournalFormat::markerV4;
}

} // namespace quix
