// Reads arbitrary bytes back as the partial reply side file of a small real
// journal. Half the inputs (by the first byte) get a valid header anchored to
// the journal's last line in front of them, so the fuzzer reaches the reading
// of text, thinking and part lines and not only the header's refusal.
//
// Properties that hold for every input:
//  - a failure is an AgentError, never another exception or a crash;
//  - a restored reply has a valid response timeline and is anchored where the
//    header said, and the interrupted-reply message can be built from it.

#include "FuzzSupport.h"
#include "Conversation/ChatMessage.h"
#include "Journal/PartialReplyLog.h"
#include "Values/AgentError.h"
#include "Values/JSON.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace {

using namespace quix;

constexpr std::string_view firstLine = R"({"id":"h1","type":"session"})";
constexpr std::string_view secondLine = R"({"id":"u1","parentId":"h1","type":"message"})";

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string validHeader()
{
    PartialReplyLog::Header header;
    header.reply = "r1";
    header.after = { firstLine.size() + 1, static_cast<std::int64_t>(secondLine.size()), "u1" };
    header.turn = "u1";
    header.attemptID = "a1";
    return JSON::encodedData(header.jsonValue()) + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool withHeader = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto journal = fuzz::scratchFolder() / "chat.jsonl";
    const std::string journalBytes = std::string(firstLine) + "\n" + std::string(secondLine) + "\n";
    writeFile(journal, journalBytes);
    writeFile(PartialReplyLog::path(journal), (withHeader ? validHeader() : std::string()) + std::string(rest));

    try {
        const auto restoration = PartialReplyLog::restore(journal, journalBytes.size());
        const auto& restored = restoration.reply;
        if (!restored)
            return 0;
        if (restoration.damaged)
            fuzz::violated("a damaged side file gave a reply to restore");
        if (!restored->timeline.isValid())
            fuzz::violated("a restored reply has an invalid timeline");
        (void)PartialReplyLog::interruptedReplyMessage(*restored);
    } catch (const AgentError&) {
        return 0;
    }
    return 0;
}
