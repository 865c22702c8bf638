#include "HostLink/CapturePacketReader.h"

#include "Values/Base64.h"

#include <cctype>

namespace quix::app {

bool isUUIDText(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

void CapturePacketReader::reset()
{
    packetID_.reset();
    bytes_.clear();
}

std::optional<WireObject> CapturePacketReader::accept(const WireObject& frame)
{
    // Checks first, state last: a refused chunk leaves nothing half applied.
    const auto refuse = [this]() -> std::optional<WireObject> {
        reset();
        throw WireFailure(WireError::Invalid);
    };
    if (const auto* packet = frame.find("packet"); packet && packet->objectIfAny()) {
        if (packetID_ || frame.contains("chunk"))
            return refuse();
        return *packet->objectIfAny();
    }
    const auto* chunkValue = frame.find("chunk");
    const auto* chunk = chunkValue ? chunkValue->objectIfAny() : nullptr;
    if (!chunk || chunk->empty())
        return refuse();
    const auto* packetID = textMember(*chunk, "packetId");
    if (!packetID || !isUUIDText(*packetID))
        return refuse();
    const auto* offsetValue = chunk->find("offset");
    const auto offset = offsetValue ? nonNegativeIntValue(*offsetValue) : std::nullopt;
    if (!offset || static_cast<std::size_t>(*offset) != bytes_.size())
        return refuse();
    const auto* encoded = textMember(*chunk, "bytes");
    auto decoded = encoded ? base64Decoded(*encoded) : std::nullopt;
    if (!decoded || decoded->empty() || decoded->size() > chunkLimit)
        return refuse();
    const auto* finalValue = chunk->find("final");
    if (!finalValue || !finalValue->boolIfAny())
        return refuse();
    if (packetID_ && *packetID_ != *packetID)
        return refuse();
    if (bytes_.size() + decoded->size() > packetLimit)
        return refuse();
    packetID_ = *packetID;
    bytes_ += *decoded;
    if (!*finalValue->boolIfAny())
        return std::nullopt;
    const std::string joined = std::move(bytes_);
    reset();
    return readWireObject(joined);
}

} // namespace quix::app
