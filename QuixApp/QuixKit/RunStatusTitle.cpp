#include "QuixKit/RunStatusTitle.h"

#include "Text/Text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quix::app {

namespace {

// Full Unicode upper-casing, independent of the user's language ("ß"
// becomes "SS").
std::string uppercased(std::string_view text)
{
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

} // namespace

std::string runStatusTitle(const std::string& status, bool opening, bool costLimited)
{
    if (opening)
        return "Opening";
    if (status == "queued")
        return "Waiting";
    if (status == "running" || status == "tool")
        return "Working";
    if (status == "stopping")
        return "Stopping";
    if (status == "compacting")
        return "Compacting";
    if (status == "paused")
        return costLimited ? "Paused \u00B7 cost limit" : "Paused";
    if (status == "interrupted")
        return "Interrupted";
    if (status == "error" || status == "failed")
        return costLimited ? "Stopped \u00B7 cost limit" : "Failed";
    if (status == "idle")
        return "Ready";
    if (status.empty())
        return {};
    const std::string_view first = Text::graphemePrefix(status, 1);
    return uppercased(first) + status.substr(first.size());
}

} // namespace quix::app
