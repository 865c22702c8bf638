#include "Platform/UI/Appearance.h"

#include "Platform/UI/DesktopSettings.h"

#include <cassert>
#include <vector>

namespace quix::app {

namespace {

std::vector<Appearance>& drawingStack()
{
    thread_local std::vector<Appearance> stack;
    return stack;
}

Appearance::Name baseOf(Appearance::Name name)
{
    switch (name) {
    case Appearance::Name::HighContrastAqua:
        return Appearance::Name::Aqua;
    case Appearance::Name::HighContrastDarkAqua:
        return Appearance::Name::DarkAqua;
    default:
        return name;
    }
}

} // namespace

Appearance Appearance::system()
{
    const DesktopSettings::Values values = DesktopSettings::current();
    const bool dark = values.colorScheme == DesktopSettings::ColorScheme::Dark;
    if (values.highContrast)
        return Appearance(dark ? Name::HighContrastDarkAqua : Name::HighContrastAqua);
    return Appearance(dark ? Name::DarkAqua : Name::Aqua);
}

Appearance Appearance::currentDrawing()
{
    const auto& stack = drawingStack();
    return stack.empty() ? system() : stack.back();
}

std::optional<Appearance::Name> Appearance::bestMatch(std::initializer_list<Name> names) const
{
    for (Name candidate : names) {
        if (candidate == name_)
            return candidate;
    }
    for (Name candidate : names) {
        if (candidate == baseOf(name_))
            return candidate;
    }
    return std::nullopt;
}

AppearanceScope::AppearanceScope(Appearance appearance)
{
    drawingStack().push_back(appearance);
}

AppearanceScope::~AppearanceScope()
{
    assert(!drawingStack().empty());
    drawingStack().pop_back();
}

} // namespace quix::app
