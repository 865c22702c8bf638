#pragma once

// The appearance that colours resolve against: light, dark, and their two
// high-contrast variants.
//
// Drawing happens under a current drawing appearance, kept per thread as a
// stack: a view that draws pushes its own effective appearance for the
// duration of its drawing (`AppearanceScope`), so a dynamic colour resolved
// anywhere inside comes out as that view wants it, not as the application
// does. With nothing pushed the current appearance is the desktop's
// (DesktopSettings).

#include <initializer_list>
#include <optional>
#include <utility>

namespace quix::app {

class Appearance {
public:
    enum class Name {
        Aqua,
        DarkAqua,
        HighContrastAqua,
        HighContrastDarkAqua,
    };

    constexpr explicit Appearance(Name name)
        : name_(name)
    {
    }

    [[nodiscard]] static constexpr Appearance aqua() { return Appearance(Name::Aqua); }
    [[nodiscard]] static constexpr Appearance darkAqua() { return Appearance(Name::DarkAqua); }

    // The desktop's appearance: its colour scheme and contrast.
    [[nodiscard]] static Appearance system();
    // The top of this thread's drawing stack, else `system()`.
    [[nodiscard]] static Appearance currentDrawing();

    [[nodiscard]] Name name() const { return name_; }
    [[nodiscard]] bool isDark() const { return name_ == Name::DarkAqua || name_ == Name::HighContrastDarkAqua; }
    [[nodiscard]] bool isHighContrast() const
    {
        return name_ == Name::HighContrastAqua || name_ == Name::HighContrastDarkAqua;
    }

    // The first of `names` this appearance is, else the first it derives
    // from (a high-contrast variant derives from its plain one); nothing when
    // it matches none.
    [[nodiscard]] std::optional<Name> bestMatch(std::initializer_list<Name> names) const;

    // Runs `body` with this appearance as the current drawing appearance.
    template<typename Body>
    decltype(auto) performAsCurrentDrawingAppearance(Body&& body) const;

    friend bool operator==(const Appearance&, const Appearance&) = default;

private:
    Name name_;
};

// Makes an appearance the current drawing appearance of this thread while it
// lives. Scopes nest and must end in the reverse order of their making.
class AppearanceScope {
public:
    explicit AppearanceScope(Appearance appearance);
    ~AppearanceScope();

    AppearanceScope(const AppearanceScope&) = delete;
    AppearanceScope& operator=(const AppearanceScope&) = delete;
};

template<typename Body>
decltype(auto) Appearance::performAsCurrentDrawingAppearance(Body&& body) const
{
    AppearanceScope scope(*this);
    return std::forward<Body>(body)();
}

} // namespace quix::app
