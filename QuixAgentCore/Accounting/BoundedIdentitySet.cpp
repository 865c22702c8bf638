#include "Accounting/BoundedIdentitySet.h"

namespace quix {

bool BoundedIdentitySet::insert(const std::string& identity)
{
    if (limit_ == 0 || members_.contains(identity))
        return false;
    if (order_.size() == limit_) {
        members_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(identity);
    members_.insert(identity);
    return true;
}

} // namespace quix
