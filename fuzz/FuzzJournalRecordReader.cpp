// Writes arbitrary bytes to a file and reads it back with the journal record
// reader, with a chunk size and tail rule taken from the input's first byte.
//
// Properties that hold for every input:
//  - a failure is AgentError "session_damaged" (or the parser's
//    "invalid_json" from next()) and nothing else;
//  - the lines read are exactly the file's newline-separated lines, in order,
//    whatever the chunk size; an unterminated tail is refused, or allowed and
//    then neither returned nor counted as complete;
//  - the digest, when computed, is that of the whole file.

#include "FuzzSupport.h"
#include "Journal/JournalRecordReader.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quix;

std::vector<std::string_view> completeLines(std::string_view bytes)
{
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (true) {
        const auto newline = bytes.find('\n', at);
        if (newline == std::string_view::npos)
            break;
        lines.push_back(bytes.substr(at, newline - at));
        at = newline + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned control = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto path = fuzz::scratchFolder() / "journal.jsonl";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    const std::int64_t chunk = 1 + (control & 0x3f);
    const auto tail = control & 0x40 ? JournalRecordReader::IncompleteTail::Allow
                                     : JournalRecordReader::IncompleteTail::Refuse;
    const auto digest = control & 0x80 ? JournalRecordReader::Digest::Compute : JournalRecordReader::Digest::Skip;
    const auto expected = completeLines(bytes);
    const bool hasTail = !bytes.empty() && bytes.back() != '\n';

    std::vector<std::string> lines;
    try {
        auto reader = JournalRecordReader::open(path, bytes.size(), tail, digest, chunk, 0);
        while (auto line = reader.nextLine())
            lines.emplace_back(*line);
        if (hasTail && tail == JournalRecordReader::IncompleteTail::Refuse)
            fuzz::violated("an incomplete tail was not refused");
        if (reader.completeBytes() + reader.trailingByteCount() != bytes.size())
            fuzz::violated("complete and trailing bytes do not add up to the file");
        if (digest == JournalRecordReader::Digest::Compute
            && reader.digest() != std::optional<std::string>(sha256Hex(bytes)))
            fuzz::violated("the digest is not that of the whole file");
    } catch (const AgentError& error) {
        if (error.code != "session_damaged")
            fuzz::violated("the reader failed with an unexpected code");
        if (!hasTail)
            fuzz::violated("a file of complete short lines was refused");
        return 0;
    }
    if (lines.size() != expected.size())
        fuzz::violated("the reader returned another number of lines");
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] != expected[i])
            fuzz::violated("the reader returned other line bytes");
    return 0;
}
