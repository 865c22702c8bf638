#include "Session/SessionQueue.h"

#include <algorithm>

namespace quix {

namespace {

bool receiptHasTurn(const JSON& receipt, const std::string& turnID)
{
    const std::string* receiptTurn = JSON::member(receipt, "turnId").stringIfAny();
    return receiptTurn && *receiptTurn == turnID;
}

} // namespace

const Submission* SessionQueue::find(const std::string& turnID, std::string* lane) const
{
    const auto place = this->place(turnID);
    if (!place)
        return nullptr;
    if (lane)
        *lane = place->first;
    return &(place->first == "steering" ? steering : queue)[place->second];
}

std::optional<std::pair<std::string, std::size_t>> SessionQueue::place(const std::string& turnID) const
{
    for (std::size_t index = 0; index < queue.size(); ++index) {
        if (queue[index].turnID == turnID)
            return std::make_pair(std::string("follow-up"), index);
    }
    for (std::size_t index = 0; index < steering.size(); ++index) {
        if (steering[index].turnID == turnID)
            return std::make_pair(std::string("steering"), index);
    }
    return std::nullopt;
}

void SessionQueue::remove(const std::string& turnID)
{
    const auto named = [&turnID](const Submission& submission) { return submission.turnID == turnID; };
    std::erase_if(queue, named);
    std::erase_if(steering, named);
}

std::size_t SessionQueue::pendingCount() const noexcept
{
    return queue.size() + steering.size() + (delivering ? 1 : 0);
}

bool SessionQueue::hasReceipt(const std::string& turnID) const
{
    return std::any_of(commands.begin(), commands.end(), [&](const JSON& receipt) { return receiptHasTurn(receipt, turnID); });
}

JSON* SessionQueue::receipt(const std::string& turnID)
{
    const auto found = std::find_if(commands.begin(), commands.end(), [&](const JSON& receipt) { return receiptHasTurn(receipt, turnID); });
    return found == commands.end() ? nullptr : &*found;
}

} // namespace quix
