#include "Tools/ReadTool.h"

#include "Tools/BlockingWorkExecutor.h"
#include "Tools/FileToolContext.h"
#include "Tools/ReadTool+Image.h"
#include "Tools/TextBudget.h"
#include "Tools/ToolTextResult.h"
#include "Files/FileDescriptor.h"
#include "Text/Text.h"
#include "Values/AgentError.h"
#include "Provider/QuixImage.h"
#include "Values/ParameterChecks.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quix {

namespace {

constexpr std::size_t headBytes = 4'100;
constexpr std::size_t chunkBytes = 65'536;

[[noreturn]] void notText()
{
    throw AgentError("binary_file", "read accepts UTF-8 text and images (jpg, png, gif, webp, bmp); other binary contents are not decoded");
}

// The number of bytes at the end of `bytes` that begin a multi-byte sequence
// the bytes do not finish; they are carried into the next chunk.
std::size_t unfinishedTail(std::string_view bytes)
{
    const std::size_t look = std::min<std::size_t>(3, bytes.size());
    for (std::size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        std::size_t length = 1;
        if (byte >= 0xF0)
            length = 4;
        else if (byte >= 0xE0)
            length = 3;
        else if (byte >= 0xC0)
            length = 2;
        return length > back ? back : 0;
    }
    return 0;
}

// The line selection over a streamed text, byte by byte.
class LineSelection {
public:
    LineSelection(std::int64_t offset, std::int64_t limit)
        : first_(offset)
        , last_(offset + limit - 1)
    {
    }

    void feed(std::string_view bytes)
    {
        for (const char byte : bytes) {
            if (pendingReturn_) {
                pendingReturn_ = false;
                if (byte != '\n')
                    ++displayLine_;
            }
            if (selectionLine_ >= first_ && selectionLine_ <= last_ && !(byte == '\n' && selectionLine_ == last_)) {
                if (selectedCount_ <= ReadTool::maximumReturnedBytes)
                    ++selectedCount_;
                if (static_cast<std::int64_t>(returned_.size()) < ReadTool::maximumReturnedBytes) {
                    if (returned_.empty())
                        firstDisplayLine_ = displayLine_;
                    returned_.push_back(byte);
                    lastDisplayLine_ = displayLine_;
                }
            }
            if (byte == '\n') {
                ++selectionLine_;
                ++displayLine_;
            } else if (byte == '\r') {
                pendingReturn_ = true;
            }
        }
    }

    [[nodiscard]] JSON result(const std::string& path) const
    {
        const std::int64_t totalLines = selectionLine_;
        std::string text = utf8Prefix(Text::repairedUTF8(returned_), ReadTool::maximumReturnedBytes);
        if (last_ < totalLines || static_cast<std::int64_t>(text.size()) < selectedCount_)
            text += "\n[Truncated. " + std::to_string(totalLines) + " total lines; read another range.]";
        JSON result = toolTextResult(std::move(text), false);
        JSON stats = JSON::makeObject({ { "path", JSON(path) } });
        if (!returned_.empty()) {
            const bool whole = selectedCount_ <= ReadTool::maximumReturnedBytes;
            const std::int64_t lastLine = lastDisplayLine_ + (returned_.back() == '\n' && whole ? 1 : 0);
            JSON::setMember(stats, "line", JSON(firstDisplayLine_));
            JSON::setMember(stats, "lastLine", JSON(lastLine));
        }
        JSON::setMember(result, "stats", std::move(stats));
        return result;
    }

private:
    const std::int64_t first_;
    const std::int64_t last_;
    std::int64_t selectionLine_ { 1 };
    std::int64_t displayLine_ { 1 };
    bool pendingReturn_ { false };
    std::int64_t selectedCount_ { 0 };
    std::string returned_;
    std::int64_t firstDisplayLine_ { 0 };
    std::int64_t lastDisplayLine_ { 0 };
};

// True when the whole file is UTF-8; the selection has then seen every byte.
bool scanText(const BlockingWorkCancellation& cancellation, int fd, const std::string& head, LineSelection& selection)
{
    std::string carry;
    std::int64_t position = 0;
    std::string chunk = head;
    for (;;) {
        if (position > 0) {
            cancellation.check();
            chunk = ReadTool::readAt(fd, position, chunkBytes);
            if (chunk.empty())
                break;
        }
        position += static_cast<std::int64_t>(chunk.size());
        std::string bytes = carry.empty() ? std::move(chunk) : carry + chunk;
        const std::size_t tail = unfinishedTail(bytes);
        const std::string_view complete = std::string_view(bytes).substr(0, bytes.size() - tail);
        if (!Text::isValidUTF8(complete))
            return false;
        selection.feed(complete);
        carry.assign(bytes, bytes.size() - tail, tail);
        if (position == 0)
            break;
    }
    return carry.empty();
}

} // namespace

JSON ReadTool::run(const BlockingWorkCancellation& cancellation, const FileToolContext& context, const JSON& arguments)
{
    static const JSON noArguments = JSON::Object {};
    const JSON& args = JSON::isObject(arguments) ? arguments : noArguments;
    const std::filesystem::path target = context.resolve(JSON::member(args, "path"), AllowMissingPath::No, SearchRoots::Yes);
    const std::string path = target.string();

    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        throw AgentError("file_unavailable", "Cannot open " + path);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        throw AgentError("not_regular_file", "Only regular files can be read");
    const std::int64_t size = info.st_size;

    // The size is not trusted to bound the head: files of the kernel's
    // pseudo file systems (/proc, /sys) report 0 and still have content.
    // Reading stops at the end of the file either way.
    const std::string head = readAt(file.get(), 0, headBytes);
    if (auto type = QuixImage::sniffMimeType(head))
        return readImage(cancellation, file.get(), size, path, *type, ImageSignature::Known);

    const std::int64_t offset = boundedIntegerParameter(JSON::member(args, "offset"), 1, 10'000'000);
    const std::int64_t limit = boundedIntegerParameter(JSON::member(args, "limit"), 2'000, 10'000);
    if (offset == 0 || limit == 0)
        throw AgentError("tool_arguments", "Line offset and limit must be positive");

    LineSelection selection(offset, limit);
    if (scanText(cancellation, file.get(), head, selection))
        return selection.result(path);

    cancellation.check();
    const std::string first = readAt(file.get(), 0, headBytes);
    const auto type = platformImageType(first);
    if (!type)
        notText();
    return readImage(cancellation, file.get(), size, path, *type, ImageSignature::Unknown);
}

} // namespace quix
