#include "ModelCatalog/ChatModelDefaults.h"

#include "Records/RecordJSON.h"
#include "Text/Text.h"

namespace quix::app {

ChatModelDefaults ChatModelDefaults::from(const ChatRecord& chat)
{
    ChatModelDefaults defaults;
    if (chat.model) {
        const std::string_view trimmed = Text::trimmedWhitespace(*chat.model);
        bool clean = !trimmed.empty() && trimmed.size() <= 200;
        for (const char c : trimmed)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                clean = false;
        if (clean)
            defaults.model = std::string(trimmed);
    }
    defaults.thinkingLevel = chat.thinkingLevel;
    defaults.contextWindow = chat.contextWindow;
    defaults.maxOutputTokens = chat.maxOutputTokens;
    defaults.modelOutputLimit = chat.modelOutputLimit;
    defaults.outputBudgetVersion = chat.outputBudgetVersion;
    return defaults;
}

std::string ChatModelDefaults::jsonText() const
{
    return ObjectWriter()
        .optionalText("model", model)
        .optionalText("thinkingLevel", thinkingLevel)
        .optionalInteger("contextWindow", contextWindow)
        .optionalInteger("maxOutputTokens", maxOutputTokens)
        .optionalInteger("modelOutputLimit", modelOutputLimit)
        .optionalInteger("outputBudgetVersion", outputBudgetVersion)
        .finish();
}

ChatModelDefaults ChatModelDefaults::decode(std::string_view bytes)
{
    const JSON value = parseRecordJSON(bytes, "chat model defaults");
    RecordReader reader(value, "chat model defaults");
    ChatModelDefaults defaults;
    defaults.model = reader.optionalText("model");
    defaults.thinkingLevel = reader.optionalText("thinkingLevel");
    defaults.contextWindow = reader.optionalInteger("contextWindow");
    defaults.maxOutputTokens = reader.optionalInteger("maxOutputTokens");
    defaults.modelOutputLimit = reader.optionalInteger("modelOutputLimit");
    defaults.outputBudgetVersion = reader.optionalInteger("outputBudgetVersion");
    return defaults;
}

} // namespace quix::app
