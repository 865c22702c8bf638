#pragma once

// Every forward read of a journal (or of another JSON-lines side file) goes
// through this reader. It promises three things:
//
//  - No line longer than 32 MiB is ever held: the length test comes before
//    bytes are appended, so an oversized record is refused before it is
//    buffered (or, when an incomplete tail is tolerated, skipped chunk by chunk
//    in case it turns out to be the unterminated tail).
//  - A file that changes while it is read is reported, not read half-old and
//    half-new: the size seen at open bounds every read, a read that comes back
//    empty before that size means the file shrank, and at the end the
//    descriptor must still report exactly the bytes that were read.
//  - The bytes read can be proven: with a digest requested, every chunk is fed
//    to a running SHA-256, so the digest at the end is that of the whole file
//    as it was at open, an incomplete tail included.
//
// Lines are handed out as views. A line that lies within one chunk is a view
// into that chunk, so the common case copies nothing; only a line that spans
// chunks is assembled in a buffer of its own.

#include "Values/Digest.h"
#include "Values/JSON.h"

#include "Files/FileDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quix {

class JournalRecordReader {
public:
    enum class IncompleteTail { Refuse, Allow };
    enum class Digest { Skip, Compute };

    // Opens `url` read-only without following a final symbolic link and
    // positions the reader at `startOffset`. The chunk size is clamped to 1 ...
    // 1,048,576. Throws AgentError:
    //   "file_unavailable" "Cannot open <path>" when the file cannot be opened;
    //   "not_regular_file" "Only regular files can be read" for anything else
    //     than a regular file;
    //   "session_damaged" "The source journal changed while it was being read"
    //     when the size differs from `expectedSize`, or the start offset lies
    //     past the end or is combined with a digest (a digest always covers the
    //     file from its first byte).
    // A failing seek is thrown as SystemError.
    [[nodiscard]] static JournalRecordReader open(const std::filesystem::path& url,
        std::optional<std::uint64_t> expectedSize, IncompleteTail incompleteTail, Digest digest,
        std::int64_t chunkBytes, std::uint64_t startOffset);

    JournalRecordReader(JournalRecordReader&&) noexcept = default;
    JournalRecordReader& operator=(JournalRecordReader&&) noexcept = default;
    JournalRecordReader(const JournalRecordReader&) = delete;
    JournalRecordReader& operator=(const JournalRecordReader&) = delete;
    ~JournalRecordReader();

    // The next line without its newline (an empty line as an empty view), or
    // none at the end. The view stays valid until the next call on this reader.
    // Throws AgentError "session_damaged" with "An individual journal record
    // exceeds 32 MiB", "Incomplete journal tail preserved; recover a copy before
    // continuing" or "The source journal changed while it was being read"; a
    // failing read is thrown as SystemError.
    [[nodiscard]] std::optional<std::string_view> nextLine();

    // The next non-empty line parsed as one JSON value of any kind, or none at
    // the end. Throws what nextLine throws, and the parser's "invalid_json".
    [[nodiscard]] std::optional<JSON> next();

    // Throws "session_damaged" "The source journal changed while it was being
    // read" unless the open descriptor still has the size seen at open.
    void checkUnchanged() const;
    // checkUnchanged, then the path must still name the same regular file
    // (device and inode) with that size; throws the same error otherwise.
    void checkPathUnchanged(const std::filesystem::path& url) const;

    // The file's size at open; the reader never reads past it.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    // The device and inode of the file opened.
    [[nodiscard]] std::uint64_t device() const noexcept { return device_; }
    [[nodiscard]] std::uint64_t inode() const noexcept { return inode_; }
    // The offset just past the newline of the last complete line returned:
    // read just before nextLine, it is where the returned line starts.
    [[nodiscard]] std::uint64_t completeBytes() const noexcept { return completeBytes_; }
    // The bytes after the last complete line; once the end is reached, the
    // length of a tolerated incomplete tail.
    [[nodiscard]] std::uint64_t trailingByteCount() const noexcept { return size_ - completeBytes_; }
    // The SHA-256 of every byte of the file, set at the end when requested.
    [[nodiscard]] const std::optional<std::string>& digest() const noexcept { return digest_; }
    [[nodiscard]] bool isFinished() const noexcept { return finished_; }

    // True exactly for the four native format marker types.
    [[nodiscard]] static bool isNativeFormatMarker(std::string_view customType) noexcept;

private:
    JournalRecordReader() = default;

    // Reads the next chunk; false when the recorded size has been reached.
    bool readChunk();
    // The end-of-file checks; returns none or throws.
    std::optional<std::string_view> finish();

    FileDescriptor file_;
    std::uint64_t size_ { 0 };
    IncompleteTail incompleteTail_ { IncompleteTail::Refuse };
    std::size_t chunkBytes_ { 0 };
    std::string buffer_;
    std::size_t bufferLength_ { 0 };
    std::size_t cursor_ { 0 };
    std::uint64_t bytesRead_ { 0 };
    bool finished_ { false };
    std::optional<StreamingSHA256> hasher_;
    std::optional<std::string> digest_;
    std::uint64_t completeBytes_ { 0 };
    std::uint64_t device_ { 0 };
    std::uint64_t inode_ { 0 };
    std::string rawLine_;
};

} // namespace quix
