#include "Transcript/TranscriptAnchor.h"

#include "Records/RecordJSON.h"

namespace quix::app {

std::string TranscriptAnchor::jsonText() const
{
    return ObjectWriter().text("id", id).number("offset", offset).boolean("followsBottom", followsBottom).finish();
}

TranscriptAnchor TranscriptAnchor::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "transcript anchor");
    RecordReader reader(value, "transcript anchor");
    return TranscriptAnchor { reader.text("id"), reader.number("offset"), reader.boolean("followsBottom") };
}

} // namespace quix::app
