#include "Protocol/CommandTable.h"

#include <algorithm>
#include <cassert>

namespace quix {

CommandTable::CommandTable(std::initializer_list<Command> commands)
    : commands_(commands)
{
    for (std::size_t index = 0; index < commands_.size(); ++index) {
        const Command& command = commands_[index];
        assert(!command.isCancellable() || command.isRead());
        if (command.match == Command::Match::Prefix) {
            assert(std::none_of(prefixes_.begin(), prefixes_.end(),
                [&](std::size_t other) { return commands_[other].method == command.method; }));
            prefixes_.push_back(index);
            continue;
        }
        [[maybe_unused]] const bool inserted = exact_.emplace(command.method, index).second;
        assert(inserted);
    }
    std::stable_sort(prefixes_.begin(), prefixes_.end(),
        [&](std::size_t left, std::size_t right) { return commands_[left].method.size() > commands_[right].method.size(); });
}

const Command* CommandTable::find(std::string_view method) const
{
    if (const auto found = exact_.find(method); found != exact_.end())
        return &commands_[found->second];
    for (const std::size_t index : prefixes_) {
        if (method.starts_with(commands_[index].method))
            return &commands_[index];
    }
    return nullptr;
}

} // namespace quix
