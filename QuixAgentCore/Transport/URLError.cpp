#include "Transport/URLError.h"

#include <utility>

namespace quix {

URLError::URLError(Code code, std::string description, int curlCode)
    : std::runtime_error(std::move(description))
    , code_(code)
    , curlCode_(curlCode)
{
}

} // namespace quix
