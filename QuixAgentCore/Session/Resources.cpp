#include "Session/Resources.h"

namespace quix {

std::string Resources::quotedNameList(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (index > 0)
            text += index + 1 == names.size() ? " and " : ", ";
        text += "\xE2\x80\x9C" + names[index] + "\xE2\x80\x9D";
    }
    return text;
}

} // namespace quix
