#include "Context/CompactionPreparation.h"

#include "Accounting/RequestContextCount.h"
#include "ProviderClient/ProviderClient.h"

#include <algorithm>
#include <map>

namespace quix {

namespace {

// Figures of the context computed once and shared by every fit test.
struct ContextFigures {
    ProviderInput input;
    std::map<std::string, std::int64_t, std::less<>> costs;
    std::map<std::string, std::int64_t, std::less<>> bytes;
    // The instructions item and the fixed members of a body.
    std::int64_t baseTokens { 0 };
    std::int64_t baseBytes { 0 };
};

ContextFigures figuresOf(const std::vector<ChatMessage>& context, const CompactionRequestInputs& inputs)
{
    ContextFigures figures;
    figures.input = providerInput(context, inputs.instructions, inputs.profile);
    std::vector<bool> owned(figures.input.items.size(), false);
    for (const ChatMessage& message : context) {
        auto range = figures.input.ranges.find(message.id);
        std::int64_t cost = 0;
        std::int64_t size = 0;
        if (range != figures.input.ranges.end()) {
            for (std::int64_t index = range->second.start; index < range->second.end; ++index) {
                const EncodedFigures item = encodedFigures(figures.input.items[static_cast<std::size_t>(index)]);
                cost = saturatingSum(cost, item.tokens);
                size = saturatingSum(size, item.bytes + 1);
                owned[static_cast<std::size_t>(index)] = true;
            }
        } else {
            cost = estimatedTokens(message.jsonValue());
        }
        figures.costs[message.id] = cost;
        figures.bytes[message.id] = size;
    }
    for (std::size_t index = 0; index < owned.size(); ++index) {
        if (!owned[index]) {
            figures.baseTokens = saturatingSum(figures.baseTokens, estimatedTokens(figures.input.items[index]));
            figures.baseBytes = saturatingSum(figures.baseBytes, JSON::encodedSize(figures.input.items[index]) + 1);
        }
    }
    // The body's members beside "input": model, options, metadata.
    figures.baseBytes = saturatingSum(figures.baseBytes, 4096);
    return figures;
}

// A placeholder's own estimate, by itself.
struct PlaceholderFigures {
    std::int64_t tokens { 0 };
    std::int64_t bytes { 0 };
};

PlaceholderFigures placeholderFigures(std::int64_t size, const CompactionRequestInputs& inputs,
    const std::optional<std::string>& continuation)
{
    const ProviderInput input = providerInput({ placeholderCheckpoint(size, continuation) }, "", inputs.profile);
    PlaceholderFigures figures;
    for (const JSON& item : input.items) {
        figures.tokens = saturatingSum(figures.tokens, estimatedTokens(item));
        figures.bytes = saturatingSum(figures.bytes, JSON::encodedSize(item) + 1);
    }
    return figures;
}

class FitTests {
public:
    FitTests(const CompactionRequestInputs& inputs, const std::vector<ChatMessage>& context, const ContextFigures& figures,
        PlaceholderFigures capSize, PlaceholderFigures aimSize, std::int64_t aim, CompactionCount before)
        : inputs_(inputs)
        , context_(context)
        , figures_(figures)
        , capSize_(capSize)
        , aimSize_(aimSize)
        , aim_(aim)
        , before_(before)
    {
    }

    [[nodiscard]] CompactionCount compacted(const CompactionPlan& plan, bool aimSized) const
    {
        const std::int64_t tokens = saturatingSum(saturatingSum(figures_.baseTokens, aimSized ? aimSize_.tokens : capSize_.tokens),
            retainedSum(plan, figures_.costs));
        return CompactionCount { tokens, inputs_.profile.contextWindow, inputs_.profile.maxOutput };
    }

    [[nodiscard]] std::int64_t compactedBytes(const CompactionPlan& plan) const
    {
        return saturatingSum(saturatingSum(figures_.baseBytes, capSize_.bytes), retainedSum(plan, figures_.bytes));
    }

    // The sum over the plan's retained messages, without copying them.
    [[nodiscard]] static std::int64_t retainedSum(const CompactionPlan& plan,
        const std::map<std::string, std::int64_t, std::less<>>& values)
    {
        std::int64_t sum = 0;
        for (const ChatMessage& message : plan.protectedMessages)
            sum = saturatingSum(sum, values.at(message.id));
        for (const ReplayGroup& group : plan.kept) {
            for (const ChatMessage& message : group.messages)
                sum = saturatingSum(sum, values.at(message.id));
        }
        return sum;
    }

    [[nodiscard]] std::int64_t instructionBudget(const CompactionPlan& plan) const
    {
        return CompactionPlan::instructionBudget(plan, context_, figures_.input, inputs_.focus, aim_, inputs_.profile,
            inputs_.policy);
    }

    [[nodiscard]] bool fits(const CompactionPlan& plan, bool expectedSize, bool recoveryOnly) const
    {
        if (!plan.replacesMessages())
            return false;
        const CompactionCount count = compacted(plan, false);
        if (!count.fitsInputBudget())
            return false;
        if (compactedBytes(plan) > inputs_.policy.maximumRequestBytes)
            return false;
        if (recoveryOnly)
            return true;
        if (inputs_.trigger != "manual") {
            const std::int64_t tokens = expectedSize ? compacted(plan, true).requestTokens : count.requestTokens;
            return tokens <= CompactionMath::share(instructionBudget(plan), inputs_.policy.replacementShare);
        }
        return compacted(plan, true).requestTokens < before_.requestTokens;
    }

    [[nodiscard]] bool fitsWithFallback(const CompactionPlan& plan) const
    {
        return fits(plan, false, false) || (plan.kept.empty() && fits(plan, true, false));
    }

private:
    const CompactionRequestInputs& inputs_;
    const std::vector<ChatMessage>& context_;
    const ContextFigures& figures_;
    PlaceholderFigures capSize_;
    PlaceholderFigures aimSize_;
    std::int64_t aim_;
    CompactionCount before_;
};

bool holdsImage(const std::vector<ChatMessage>& messages)
{
    for (const ChatMessage& message : messages) {
        for (const JSON& part : message.content) {
            if (part.objectIfAny() && JSON::member(part, "type") == JSON("image"))
                return true;
        }
    }
    return false;
}

bool declaresImageInput(const Profile& profile)
{
    if (const JSON::Array* kinds = JSON::member(profile.raw, "input").arrayIfAny()) {
        return std::any_of(kinds->begin(), kinds->end(), [](const JSON& kind) { return kind == JSON("image"); });
    }
    return false;
}

} // namespace

std::int64_t CompactionCount::inputBudget() const noexcept
{
    return std::max<std::int64_t>(0, contextWindow - outputBudget - safetyMargin(contextWindow));
}

JSON CompactionCount::json() const
{
    return JSON::makeObject({
        { "requestTokens", JSON(requestTokens) },
        { "contextWindow", JSON(contextWindow) },
        { "outputBudget", JSON(outputBudget) },
        { "fits", JSON(fitsInputBudget()) },
    });
}

CompactionCount CompactionCount::of(const std::vector<ChatMessage>& messages, std::string_view instructions,
    const Profile& profile)
{
    const ProviderInput input = providerInput(messages, instructions, profile);
    return CompactionCount { estimatedTokens(input.items), profile.contextWindow, profile.maxOutput };
}

std::vector<ChatMessage> replayEligibleMessages(const std::vector<ChatMessage>& messages)
{
    std::vector<ChatMessage> eligible;
    eligible.reserve(messages.size());
    for (const ChatMessage& message : messages) {
        if (message.replayEligible)
            eligible.push_back(message);
    }
    return eligible;
}

ChatMessage placeholderCheckpoint(std::int64_t tokens, const std::optional<std::string>& continuationText)
{
    std::string text(CompactionPlan::nativePrefix);
    text.append(static_cast<std::size_t>(std::max<std::int64_t>(0, tokens) * 4), 's');
    ChatMessage message("system", { textContentPart(std::move(text)) });
    message.kind = "compaction";
    if (continuationText)
        message.compaction = JSON::makeObject({ { "continuationText", JSON(*continuationText) } });
    return message;
}

PreparedCompaction prepareCompaction(const CompactionRequestInputs& inputs)
{
    const std::vector<ChatMessage> context = replayEligibleMessages(inputs.context);
    const Profile& profile = inputs.profile;

    const ContextFigures figures = figuresOf(context, inputs);
    // The body the chat would send: its input is the provider input just
    // built, so it is not converted a second time.
    JSON body = ProviderClient::requestBody(profile, {}, "", {}, inputs.sessionID, std::nullopt, false, false);
    JSON::setMember(body, "input", JSON(figures.input.items));
    const CompactionCount before { estimatedTokens(figures.input.items), profile.contextWindow, profile.maxOutput };

    const std::int64_t cap = CompactionMath::summaryOutputCap(profile);
    const std::int64_t aim = CompactionMath::aimTokens(cap, before.requestTokens);
    Profile summaryProfile = CompactionMath::summaryProfile(profile, cap);
    const bool manual = inputs.trigger == "manual";

    const CompactionPlan::Basis basis = CompactionPlan::basis(context, inputs.taskRootID, inputs.keepTask);
    const std::int64_t groupCount = basis.groupCount();
    const bool alreadyCompacted = basis.previous && basis.keptAlready >= groupCount;
    const std::optional<std::string> continuation
        = basis.taskInProgress && !manual ? std::optional<std::string>(compactionContinuationText) : std::nullopt;

    const FitTests tests(inputs, context, figures, placeholderFigures(cap, inputs, continuation),
        placeholderFigures(aim, inputs, continuation), aim, before);

    CompactionPlan plan = CompactionPlan::make(basis, basis.earliestCut);
    if (!alreadyCompacted && !tests.fits(plan, false, false)) {
        const CompactionPlan probe = CompactionPlan::make(basis, basis.startingCut());
        const std::int64_t budget = tests.instructionBudget(probe);
        std::int64_t retained = CompactionMath::share(budget, inputs.policy.retainedShare);
        if (!manual) {
            const std::int64_t target = CompactionMath::share(budget, inputs.policy.replacementShare);
            const std::int64_t probeTokens = tests.compacted(probe, false).requestTokens;
            const std::int64_t probeRetained = FitTests::retainedSum(probe, figures.costs);
            retained = std::min(retained, saturatingSum(probeRetained, std::max<std::int64_t>(0, target - probeTokens)));
        }
        std::int64_t cut = CompactionPlan::chooseCut(basis, retained, figures.costs);
        plan = CompactionPlan::make(basis, cut);
        while (cut < groupCount && !tests.fits(plan, false, false)) {
            ++cut;
            plan = CompactionPlan::make(basis, cut);
        }
    }

    bool recoveryOnly = false;
    if ((inputs.trigger == "context-rejection" || inputs.recovery) && !alreadyCompacted && !tests.fitsWithFallback(plan)) {
        CompactionPlan recovery = CompactionPlan::make(basis, basis.startingCut());
        if (tests.fits(recovery, false, true)) {
            plan = std::move(recovery);
            recoveryOnly = true;
        }
    }

    const std::vector<ChatMessage> replaced = plan.replacedMessages();
    if (alreadyCompacted)
        throw AgentError("compact_unavailable", "Already compacted: nothing has been added since the last compaction.");
    if (replaced.empty())
        throw AgentError("compact_unavailable", "Nothing useful to compact while keeping the task in hand and required inputs intact.");
    if (!tests.compacted(plan, false).fitsInputBudget())
        throw AgentError("compact_budget",
            "Required retained inputs, instructions, tools and the summary allowance cannot fit beside the normal output "
            "reserve. Original context is unchanged.");
    if (!recoveryOnly && !tests.fitsWithFallback(plan))
        throw AgentError("compact_unavailable",
            "No useful checkpoint can be planned while preserving required inputs and continuation headroom. Original "
            "context is unchanged.");
    if (!declaresImageInput(profile) && holdsImage(context))
        throw AgentError("unsupported_image",
            "Compaction cannot replace existing images with placeholders. Select an image-capable model; the context is unchanged.");

    PreparedCompaction prepared { .before = before, .profile = std::move(summaryProfile), .plan = {}, .messages = context,
        .replacedIDs = {}, .fingerprint = RequestContextCount::requestFingerprint(body, profile), .replacementTarget = {},
        .continuationText = continuation, .recoveryOnly = recoveryOnly };
    if (plan.previous)
        prepared.replacedIDs.push_back(plan.previous->id);
    for (const ChatMessage& message : replaced)
        prepared.replacedIDs.push_back(message.id);
    prepared.messages.push_back(CompactionPlan::instructionMessage(plan, context, figures.input, inputs.focus, aim));
    if (!manual && !recoveryOnly)
        prepared.replacementTarget = CompactionMath::share(tests.instructionBudget(plan), inputs.policy.replacementShare);
    prepared.plan = std::move(plan);
    return prepared;
}

} // namespace quix
