#include "Session/AgentSession.h"

#include <algorithm>
#include <set>

namespace quix {

namespace {

ProfileOverride delegationOverride(const SubagentModelGrant& grant)
{
    return ProfileOverride { grant.model, grant.thinkingLevel, grant.contextWindow, grant.maxOutputTokens,
        grant.modelOutputLimit, grant.input };
}

} // namespace

void AgentSession::checkSubagentModelGrants(const std::vector<SubagentModelGrant>& grants) const
{
    refuseManagedSubagentControl();
    checkSubagentModelGrants(grants, profile_);
}

void AgentSession::checkSubagentModelGrants(const std::vector<SubagentModelGrant>& grants, const Profile& profile)
{
    std::set<std::string> models;
    for (const SubagentModelGrant& grant : grants) {
        if (!models.insert(grant.model).second)
            throw AgentError("subagent_model", "Duplicate model grant");
    }
    for (const SubagentModelGrant& grant : grants) {
        if (grant.reasoning) {
            std::set<std::string> seen;
            for (const std::string& name : *grant.reasoning) {
                const bool known = std::ranges::find(SubagentModelGrant::reasoningCapabilities, name)
                    != SubagentModelGrant::reasoningCapabilities.end();
                if (!known || !seen.insert(name).second)
                    throw AgentError("subagent_model", "Invalid model reasoning capabilities");
            }
        }
        // A child runs on the chat's profile with the grant applied; a grant
        // the profile cannot take would only fail later, in the child.
        (void)profile.applyingOverride(delegationOverride(grant));
    }
}

void AgentSession::applySubagentModelGrants(std::vector<SubagentModelGrant> grants)
{
    checkSubagentModelGrants(grants);
    if (grants == delegation_.subagentModelGrants)
        return;
    delegation_.subagentModelGrants = std::move(grants);
    // A running turn keeps the grants it started with; the next one takes
    // these, and its figures are computed afresh then.
    if (runTask_)
        return;
    markContextChanged("input-changed");
    publishEvent("context.inputs-changed");
}

} // namespace quix
