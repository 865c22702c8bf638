#include "Context/ContextPreviewCommands.h"

#include "Context/RequestInstructions.h"

#include "Capture/CaptureCredentials.h"
#include "Conversation/ChatMessage.h"
#include "Conversation/ContextPreview.h"
#include "ProviderClient/ProviderClient.h"
#include "ProviderValues/TurnOverrides.h"
#include "RunLoop/ReasoningRefusal.h"
#include "Session/AgentSession.h"
#include "Session/ImageAttachments.h"
#include "Values/AgentError.h"
#include "Values/Digest.h"
#include "Values/ParameterChecks.h"

#include <set>
#include <utility>

namespace quix::ContextPreviewCommands {

namespace {

constexpr std::int64_t sectionByteLimit = 64;
constexpr std::int64_t textOffsetLimit = 134'217'728;
constexpr std::int64_t itemOffsetLimit = 100'004;

AgentError expiredOrReplaced()
{
    return AgentError("context_preview_expired",
        "This context snapshot expired or was replaced. Refresh to inspect the current context.");
}

AgentError conversationChanged()
{
    return AgentError("context_changed", "The conversation changed. Refresh the context preview.");
}

bool declaresImages(const Profile& profile)
{
    if (const JSON::Array* inputs = JSON::member(profile.raw, "input").arrayIfAny()) {
        for (const JSON& input : *inputs) {
            if (const std::string* word = input.stringIfAny(); word && *word == "image")
                return true;
        }
    }
    return false;
}

bool nonEmptyArray(const JSON& value)
{
    const JSON::Array* elements = value.arrayIfAny();
    return elements && !elements->empty();
}

// The preview's own profile: the chat's with the command's overrides, and the
// chat's output cap and withheld reasoning as a request of it would carry.
Profile idleProfile(const AgentSession& session, const ProfileOverride& overrides)
{
    Profile profile = session.profile().applyingOverride(overrides);
    if (session.titleTask()) {
        try {
            profile = profile.withOutputCap(profile.maxOutput);
        } catch (const AgentError&) {
            // A profile that takes no cap of its own size stays as it is.
        }
    }
    return applyingReasoningWithheld(session, std::move(profile));
}

JSON toolObjects(const std::vector<ToolDefinition>& tools)
{
    JSON::Array objects;
    for (const ToolDefinition& tool : tools) {
        objects.push_back(JSON::makeObject({
            { "name", JSON(tool.name) },
            { "description", JSON(tool.description) },
            { "schema", tool.schema },
        }));
    }
    return JSON(std::move(objects));
}

CaptureCredentials previewCredentials(const AgentSession& session)
{
    CaptureCredentials::HeaderFields fields;
    std::set<std::string> configured;
    if (const JSON::Object* headers = JSON::member(session.profile().raw, "headers").objectIfAny()) {
        for (const JSONMember& header : *headers) {
            configured.insert(header.key);
            if (const std::string* text = header.value.stringIfAny()) {
                if (header.key != "Authorization")
                    fields.emplace_back(header.key, *text);
            }
        }
    }
    fields.emplace_back("Authorization", "Bearer " + session.apiKey());
    return CaptureCredentials(fields, configured, session.profile().endpoint, session.apiKey());
}

} // namespace

Start begin(const AgentSession& session, const JSON& params)
{
    if (session.closed())
        throw AgentError("session_closed", "Reopen the session to inspect its context");
    Start start;
    start.running = session.hasRunTask();
    start.waitingTool = session.runStatus() == RunStatus::waitingTool;
    start.sequence = session.sequence();
    start.contextMutation = session.contextMutation();
    start.effectiveRaw = effectiveProfile(session).raw;
    start.appliedRevision = session.appliedRevision();

    const ProfileOverride overrides = turnOverrides(params);
    start.profile = start.running ? effectiveProfile(session) : idleProfile(session, overrides);

    const JSON& text = JSON::member(params, "text");
    if (const std::string* draft = text.stringIfAny())
        start.draft = *draft;
    if (static_cast<std::int64_t>(start.draft.size()) > draftByteLimit)
        throw AgentError("message_limit", "Draft exceeds the supported submission limit");
    const JSON& skills = JSON::member(params, "skills");
    const JSON& attachments = JSON::member(params, "attachments");
    start.draftDeferred = start.running && (!start.draft.empty() || nonEmptyArray(skills) || nonEmptyArray(attachments));

    if (!start.running) {
        if (const JSON::Array* selections = skills.arrayIfAny())
            start.skillSelections = *selections;
        if (const JSON::Array* images = attachments.arrayIfAny())
            start.attachments = *images;
    }
    return start;
}

JSON finish(AgentSession& session, const Start& start, const Gathered& gathered, Clock::TimePoint now)
{
    const std::vector<ToolDefinition>& tools = gathered.tools;
    std::vector<JSON> images;
    if (!start.attachments.empty()) {
        images = validateImageAttachments(start.attachments);
        if (!images.empty() && !declaresImages(start.profile))
            throw AgentError("unsupported_image", "Selected model does not declare image support");
    }
    if (session.contextMutation() != start.contextMutation || session.hasRunTask() != start.running
        || !JSON::equals(effectiveProfile(session).raw, start.effectiveRaw)
        || session.appliedRevision() != start.appliedRevision || tools != gathered.toolsAgain || session.closed())
        throw conversationChanged();

    std::vector<ChatMessage> messages = start.waitingTool ? session.boundary() : session.context();
    bool draftIncluded = false;
    if (!start.running && (!start.draft.empty() || !images.empty() || !gathered.skills.empty())) {
        std::vector<JSON> content { textContentPart(composeUserText(start.draft, gathered.skills, "context-preview")) };
        for (JSON& image : images)
            content.push_back(std::move(image));
        ChatMessage draft("user", std::move(content));
        draft.contextNote = session.sideModeNote();
        messages.push_back(std::move(draft));
        draftIncluded = true;
    }
    // The instructions a request would carry, from the snapshot the preview
    // was made with: a running turn's applied one, else the current one.
    const std::string instructions = gathered.snapshot ? requestInstructions(gathered.snapshot->prompt, tools) : std::string();
    const std::string& resourcesRevision = gathered.snapshotRevision;

    const JSON body = ProviderClient::requestBody(start.profile, messages, instructions, tools, session.id(),
        session.cacheSessionID(), true, false);
    const CaptureCredentials credentials = previewCredentials(session);
    const JSON masked = credentials.redactRequestDocument(body, tools);

    const JSON binding = JSON::makeObject({
        { "profile", start.profile.raw },
        { "resources", JSON(resourcesRevision) },
        { "tools", toolObjects(tools) },
    });
    // FIXME: the body is counted, and built again under the count's output
    // cap, once the accounting module's context counter exists; until then
    // the preview carries the chat's last counted request, or null.
    const JSON count = session.currentContextCount().value_or(JSON());
    const std::optional<std::int64_t> tokens = JSON::integerValue(JSON::member(count, "tokens"));
    const JSON metadata = JSON::makeObject({
        { "mode", JSON(start.running ? "active-context" : "prepared-next-request") },
        { "model", JSON(start.profile.model) },
        { "seq", JSON(start.sequence) },
        { "runtimeEpoch", JSON(session.displayEpoch()) },
        { "replayRevision", JSON(start.contextMutation) },
        { "inputBinding", JSON(sha256Hex(JSON::encodedData(binding))) },
        { "draftIncluded", JSON(draftIncluded) },
        { "draftDeferred", JSON(start.draftDeferred) },
        { "queueCount", JSON(session.queue().size() + session.steering().size()) },
        { "contextMessages", JSON(replayableMessages(session.context()).size()) },
        { "instructionRevision", JSON(resourcesRevision) },
        { "contextWindow", JSON(start.profile.contextWindow) },
        { "outputReserve", JSON(start.profile.maxOutput) },
        { "estimatedTokens", tokens ? JSON(*tokens) : JSON() },
        { "count", count },
        { "credentialsRedacted", JSON(!JSON::equals(masked, body)) },
        { "dispatched", JSON(false) },
    });

    std::vector<JSON> sources;
    if (gathered.snapshot) {
        for (const JSON& source : gathered.snapshot->sources)
            sources.push_back(credentials.redactPathAndText(source));
    }
    ContextPreview preview = ContextPreview::make(masked, metadata, std::move(sources));
    JSON page = preview.page(0);
    session.setPreparedContext(SessionRequestContext::PreparedContext { std::move(preview), now });
    return page;
}

JSON read(AgentSession& session, const JSON& params, Clock::TimePoint now)
{
    const auto& prepared = session.preparedContext();
    const std::string* revision = JSON::member(params, "revision").stringIfAny();
    if (!prepared || !revision || *revision != prepared->preview.revision)
        throw expiredOrReplaced();
    if (now - prepared->preparedAt > previewLifetime) {
        session.setPreparedContext(std::nullopt);
        throw AgentError("context_preview_expired", "This context snapshot expired. Refresh to inspect the current context.");
    }
    const JSON& section = JSON::member(params, "section");
    if (!JSON::isNull(section)) {
        const std::string name = boundedStringParameter(section, "context section", sectionByteLimit);
        const std::int64_t offset = boundedIntegerParameter(JSON::member(params, "offset"), 0, textOffsetLimit);
        return prepared->preview.section(name, offset);
    }
    const std::int64_t itemOffset = boundedIntegerParameter(JSON::member(params, "itemOffset"), 0, itemOffsetLimit);
    return prepared->preview.page(itemOffset);
}

void clear(AgentSession& session, const std::optional<std::string>& revision)
{
    const auto& prepared = session.preparedContext();
    if (prepared && revision && *revision == prepared->preview.revision)
        session.setPreparedContext(std::nullopt);
}

} // namespace quix::ContextPreviewCommands
