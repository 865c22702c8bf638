#pragma once

// What a sheet window shows: a host view holding the sheet's content and
// passing down to it the state its owner decides (reduced motion, enabled),
// and the protocol through which content hears that state, gets the action
// that asks for the sheet to go, and is told to reset before it is let go.

#include "QuixKit/ReducedMotion.h"

#include "Platform/UI/View.h"

#include <functional>
#include <memory>

namespace quix::app {

struct QuixSheetWindowInherited {
    bool reduceMotion { false };
    bool enabled { true };
    friend bool operator==(const QuixSheetWindowInherited&, const QuixSheetWindowInherited&) = default;
};

class QuixSheetWindowContent {
public:
    virtual void applyInherited(const QuixSheetWindowInherited& inherited) = 0;
    // The action that asks for this sheet to be dismissed; ignored unless
    // the content wants it.
    virtual void setDismissAction(std::function<void()> action) { static_cast<void>(action); }
    // Cancels the content's work and clears what it holds, before the host
    // lets it go.
    virtual void resetForRelease() = 0;

protected:
    ~QuixSheetWindowContent() = default;
};

class QuixSheetContentHost : public View, public QuixKit::InheritsReducedMotion {
public:
    explicit QuixSheetContentHost(const Rect& frame = {});

    [[nodiscard]] const std::shared_ptr<View>& content() const { return content_; }
    [[nodiscard]] bool inheritedReduceMotion() const override { return inheritedReduceMotion_; }

    // Replaces the content: the old one is reset and removed, the new one
    // gets the dismiss action and the inherited state before it is added.
    void setContent(std::shared_ptr<View> view, const QuixSheetWindowInherited& inherited,
        std::function<void()> requestDismiss);
    void applyInherited(const QuixSheetWindowInherited& inherited);
    void removeContent();
    // Per axis: the content's intrinsic length when positive, else the
    // larger of its fitting length and its current length; zero without
    // content.
    [[nodiscard]] Size measure() const;

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override { return measure(); }
    [[nodiscard]] Size fittingSize() const override { return measure(); }
    void layout() override;

private:
    std::shared_ptr<View> content_;
    bool inheritedReduceMotion_ { false };
};

} // namespace quix::app
