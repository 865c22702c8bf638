#pragma once

// The kit gallery: one of each of the kit's views, the light appearance on
// the left and the dark one on the right, in a window of its own that the
// Debug menu opens. It is how the kit's look is checked by eye and how its
// screenshot is taken under a virtual display; nothing in it does anything
// beyond showing the views.

#include "Platform/UI/Appearance.h"
#include "Platform/UI/View.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {

class Window;

namespace shell {

struct KitGallerySample {
    std::string name;
    std::shared_ptr<View> view;
    // Views without a natural size of their own are shown at this size;
    // absent: the natural width (else the column's width) and the height
    // for that width.
    std::optional<Size> size;
};

// One appearance's samples in columns over the surface colour.
class KitGalleryPane : public View {
public:
    static constexpr double columnWidth = 260;
    static constexpr double columnHeight = 760;
    static constexpr double margin = 20;
    static constexpr double gap = 12;

    explicit KitGalleryPane(Appearance appearance);

    [[nodiscard]] const std::vector<KitGallerySample>& samples() const { return samples_; }

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;

private:
    // Where each sample goes, and the size of the whole pane.
    [[nodiscard]] std::vector<Rect> placements(Size* total) const;

    std::shared_ptr<View> background_;
    std::vector<KitGallerySample> samples_;
};

// The two panes side by side.
class KitGalleryView : public View {
public:
    KitGalleryView();

    [[nodiscard]] KitGalleryPane& light() const { return *light_; }
    [[nodiscard]] KitGalleryPane& dark() const { return *dark_; }

    [[nodiscard]] bool isFlipped() const override { return true; }
    [[nodiscard]] Size intrinsicContentSize() const override;
    void layout() override;

private:
    std::shared_ptr<KitGalleryPane> light_;
    std::shared_ptr<KitGalleryPane> dark_;
};

// A titled, hidden window showing a gallery at its natural size.
[[nodiscard]] std::unique_ptr<Window> makeKitGalleryWindow();

} // namespace shell
} // namespace quix::app
