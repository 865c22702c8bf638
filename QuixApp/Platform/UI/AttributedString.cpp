#include "Platform/UI/AttributedString.h"

#include <QString>

#include <algorithm>
#include <stdexcept>

namespace quix::app {

void TextAttributes::merge(const TextAttributes& other)
{
    if (other.font)
        font = other.font;
    if (other.foregroundColor)
        foregroundColor = other.foregroundColor;
    if (other.kern)
        kern = other.kern;
    if (other.backgroundColor)
        backgroundColor = other.backgroundColor;
    if (other.link)
        link = other.link;
    if (other.strikethrough)
        strikethrough = other.strikethrough;
    if (other.paragraphStyle)
        paragraphStyle = other.paragraphStyle;
    for (const auto& [key, value] : other.custom)
        custom.insert_or_assign(key, value);
}

AttributedString::AttributedString(std::string_view text, TextAttributes attributes)
    : AttributedString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String(),
          std::move(attributes))
{
}

AttributedString::AttributedString(std::u16string text, TextAttributes attributes)
    : text_(std::move(text))
{
    if (!text_.empty())
        runs_.push_back({ { 0, text_.size() }, std::move(attributes) });
}

std::string AttributedString::string() const
{
    return QString::fromStdU16String(text_).toStdString();
}

const TextAttributes& AttributedString::attributes(std::size_t index, TextRange* effectiveRange) const
{
    if (index >= text_.size())
        throw std::out_of_range("AttributedString: index " + std::to_string(index) + " is beyond the text's length "
            + std::to_string(text_.size()));
    const auto run = std::upper_bound(runs_.begin(), runs_.end(), index,
                         [](std::size_t i, const Run& r) { return i < r.range.location; })
        - 1;
    if (effectiveRange)
        *effectiveRange = run->range;
    return run->attributes;
}

void AttributedString::checkRange(TextRange range) const
{
    if (range.location > text_.size() || range.length > text_.size() - range.location)
        throw std::out_of_range("AttributedString: range {" + std::to_string(range.location) + ", "
            + std::to_string(range.length) + "} is beyond the text's length " + std::to_string(text_.size()));
}

std::size_t AttributedString::splitAt(std::size_t index)
{
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        Run& run = runs_[i];
        if (run.range.location == index)
            return i;
        if (index > run.range.location && index < run.range.end()) {
            Run tail { { index, run.range.end() - index }, run.attributes };
            run.range.length = index - run.range.location;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
    }
    return runs_.size();
}

void AttributedString::coalesce()
{
    std::vector<Run> merged;
    merged.reserve(runs_.size());
    for (Run& run : runs_) {
        if (run.range.length == 0)
            continue;
        if (!merged.empty() && merged.back().attributes == run.attributes) {
            merged.back().range.length += run.range.length;
            continue;
        }
        merged.push_back(std::move(run));
    }
    runs_ = std::move(merged);
}

void AttributedString::setAttributes(const TextAttributes& attributes, TextRange range)
{
    checkRange(range);
    if (range.length == 0)
        return;
    const std::size_t first = splitAt(range.location);
    const std::size_t last = splitAt(range.end());
    for (std::size_t i = first; i < last; ++i)
        runs_[i].attributes = attributes;
    coalesce();
}

void AttributedString::addAttributes(const TextAttributes& attributes, TextRange range)
{
    checkRange(range);
    if (range.length == 0)
        return;
    const std::size_t first = splitAt(range.location);
    const std::size_t last = splitAt(range.end());
    for (std::size_t i = first; i < last; ++i)
        runs_[i].attributes.merge(attributes);
    coalesce();
}

void AttributedString::append(const AttributedString& other)
{
    const std::size_t offset = text_.size();
    text_ += other.text_;
    for (Run run : other.runs_) {
        run.range.location += offset;
        runs_.push_back(std::move(run));
    }
    coalesce();
}

AttributedString AttributedString::substring(TextRange range) const
{
    checkRange(range);
    AttributedString result;
    result.text_ = text_.substr(range.location, range.length);
    for (const Run& run : runs_) {
        const std::size_t from = std::max(run.range.location, range.location);
        const std::size_t to = std::min(run.range.end(), range.end());
        if (from < to)
            result.runs_.push_back({ { from - range.location, to - from }, run.attributes });
    }
    return result;
}

} // namespace quix::app
