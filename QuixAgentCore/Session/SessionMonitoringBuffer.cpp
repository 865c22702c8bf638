#include "Session/SessionMonitoringBuffer.h"

namespace quix {

const std::string& SessionMonitoringBuffer::lastPhase() const
{
    static const std::string none;
    return records.empty() ? none : records.back().phase;
}

bool SessionMonitoringBuffer::record(std::string phase, double at)
{
    if (!records.empty() && records.back().phase == phase)
        return false;
    records.push_back(Record { std::move(phase), at });
    if (records.size() > recordLimit)
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(recordLimit));
    return true;
}

} // namespace quix
