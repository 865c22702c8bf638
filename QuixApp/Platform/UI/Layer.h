#pragma once

// A layer: a rectangle composited with its sublayers, with the look the
// application's views give their layers. Its bounds are its own coordinate system;
// it sits in its superlayer's bounds with its anchor point (a unit point in
// the bounds, the centre by default) at `position`, turned by `transform`
// about the anchor. Layers are unflipped (y up) unless `isGeometryFlipped`,
// which a flipped view's backing layer is.
//
// Setting an animatable property of a layer that is not a view's backing
// layer animates it implicitly under the current Transaction; the model
// value changes at once and `presentation()` answers what is on screen.
//
// Layers are held by their superlayer (shared) and by their owners; all on
// the main thread.

#include "Platform/UI/AffineTransform.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/Geometry.h"
#include "Platform/UI/Image.h"
#include "Platform/UI/Path.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quix::app {

class Animation;
class GraphicsContext;

// The animatable state of a layer: what `presentation()` answers.
struct LayerState {
    Rect bounds;
    Point position;
    Point anchorPoint { 0.5, 0.5 };
    AffineTransform transform;
    AffineTransform sublayerTransform;
    double opacity { 1 };
    std::optional<Color> backgroundColor;
    double cornerRadius { 0 };
    double borderWidth { 0 };
    Color borderColor { Color::black() };
    Color shadowColor { Color::black() };
    double shadowOpacity { 0 };
    double shadowRadius { 3 };
    Size shadowOffset { 0, -3 };
    // ShapeLayer.
    double strokeStart { 0 };
    double strokeEnd { 1 };
    double lineWidth { 1 };
    // GradientLayer.
    std::vector<double> locations;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    Layer();
    virtual ~Layer();

    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Tree.
    [[nodiscard]] Layer* superlayer() const { return superlayer_; }
    [[nodiscard]] const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    void insertSublayer(const std::shared_ptr<Layer>& layer, std::size_t index);
    void removeFromSuperlayer();
    [[nodiscard]] std::string name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Geometry.
    [[nodiscard]] Rect bounds() const { return model_.bounds; }
    void setBounds(const Rect& bounds);
    [[nodiscard]] Point position() const { return model_.position; }
    void setPosition(Point position);
    [[nodiscard]] Point anchorPoint() const { return model_.anchorPoint; }
    void setAnchorPoint(Point anchorPoint);
    // The bounds placed in the superlayer, ignoring the transform's turning
    // (as the toolkit's frame does for an identity transform); setting it
    // sets position and bounds size.
    [[nodiscard]] Rect frame() const;
    void setFrame(const Rect& frame);
    [[nodiscard]] AffineTransform transform() const { return model_.transform; }
    void setTransform(const AffineTransform& transform);
    [[nodiscard]] AffineTransform sublayerTransform() const { return model_.sublayerTransform; }
    void setSublayerTransform(const AffineTransform& transform);
    [[nodiscard]] bool isGeometryFlipped() const { return geometryFlipped_; }
    void setGeometryFlipped(bool flipped);

    // Look.
    [[nodiscard]] double opacity() const { return model_.opacity; }
    void setOpacity(double opacity);
    [[nodiscard]] bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    [[nodiscard]] std::optional<Color> backgroundColor() const { return model_.backgroundColor; }
    void setBackgroundColor(std::optional<Color> color);
    [[nodiscard]] double cornerRadius() const { return model_.cornerRadius; }
    void setCornerRadius(double radius);
    [[nodiscard]] CornerCurve cornerCurve() const { return cornerCurve_; }
    void setCornerCurve(CornerCurve curve);
    [[nodiscard]] double borderWidth() const { return model_.borderWidth; }
    void setBorderWidth(double width);
    [[nodiscard]] Color borderColor() const { return model_.borderColor; }
    void setBorderColor(const Color& color);
    [[nodiscard]] bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    // A layer whose alpha masks this one's content and sublayers, in this
    // layer's coordinates. It has no superlayer of its own.
    [[nodiscard]] const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);

    // Shadow: drawn under the layer, the shape of `shadowPath` when set,
    // else of the layer's rounded bounds (with a background) or of its
    // content's alpha.
    [[nodiscard]] Color shadowColor() const { return model_.shadowColor; }
    void setShadowColor(const Color& color);
    [[nodiscard]] double shadowOpacity() const { return model_.shadowOpacity; }
    void setShadowOpacity(double opacity);
    [[nodiscard]] double shadowRadius() const { return model_.shadowRadius; }
    void setShadowRadius(double radius);
    [[nodiscard]] Size shadowOffset() const { return model_.shadowOffset; }
    void setShadowOffset(Size offset);
    [[nodiscard]] const std::optional<Path>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<Path> path);

    // Content: an image stretched over the bounds, or what the drawer draws
    // (cached until setNeedsDisplay).
    [[nodiscard]] const Image& contents() const { return contents_; }
    void setContents(Image image);
    [[nodiscard]] double contentsScale() const { return contentsScale_; }
    void setContentsScale(double scale);
    using Drawer = std::function<void(Layer& layer, GraphicsContext& context)>;
    void setDrawer(Drawer drawer);
    [[nodiscard]] bool hasDrawer() const { return static_cast<bool>(drawer_); }
    void setNeedsDisplay();
    [[nodiscard]] bool needsDisplay() const { return needsDisplay_; }
    [[nodiscard]] bool needsDisplayOnBoundsChange() const { return needsDisplayOnBoundsChange_; }
    void setNeedsDisplayOnBoundsChange(bool value) { needsDisplayOnBoundsChange_ = value; }
    // Draws the layer's own content (not its background or sublayers) in
    // its bounds' coordinates; the default runs the drawer.
    virtual void drawInContext(GraphicsContext& context);

    // Animation.
    [[nodiscard]] bool implicitAnimationsEnabled() const { return implicitAnimations_; }
    void setImplicitAnimationsEnabled(bool enabled) { implicitAnimations_ = enabled; }
    // Adds a copy of the animation under `key`, replacing one under the
    // same key; an empty key never replaces.
    void addAnimation(const Animation& animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    [[nodiscard]] const Animation* animation(const std::string& key) const;
    [[nodiscard]] std::vector<std::string> animationKeys() const;
    // The model values.
    [[nodiscard]] const LayerState& model() const { return model_; }
    // The values on screen now: the model with the running animations
    // applied at the animation clock's time.
    [[nodiscard]] LayerState presentation() const;
    // The same without a copy while nothing animates (the model itself);
    // otherwise it is made in `scratch`.
    [[nodiscard]] const LayerState& presentation(std::optional<LayerState>& scratch) const;

    // For the animation driver: removes the animations finished at `now`
    // (running their completions) and reports the damage of the running
    // ones; false once none is left.
    bool stepAnimations(double now);

    // Hit testing: the deepest visible layer containing a point given in the
    // superlayer's coordinates, through transforms, with the geometry on
    // screen (a layer sliding in is hit where it is seen); null when none
    // does. A layer that masks to its bounds hides its sublayers outside.
    [[nodiscard]] Layer* hitTest(Point pointInSuperlayer);
    // Whether the point (in this layer's coordinates) is inside it.
    [[nodiscard]] virtual bool containsPoint(Point point) const;

    // Converts between this layer's coordinates and its superlayer's, with
    // the presentation's geometry when asked.
    [[nodiscard]] AffineTransform transformToSuperlayer(bool presentation = false) const;
    // The transform alone, applied about the anchor point, in the layer's
    // own coordinates: how a view's backing layer turns the view's content.
    [[nodiscard]] AffineTransform transformAboutAnchor(bool presentation = true) const;
    [[nodiscard]] Point convertToSuperlayer(Point point) const;
    [[nodiscard]] Point convertFromSuperlayer(Point point) const;

    // How far the layer's look reaches beyond a rectangle of its bounds
    // (its shadow): the rectangle grown by it.
    [[nodiscard]] Rect visualExtent(const Rect& rect) const;

    // Called with each damaged rectangle, in this layer's coordinates, by
    // the layer and (converted) by its sublayers: for the surface that
    // composites the tree.
    void setDamageListener(std::function<void(const Rect&)> listener) { damageListener_ = std::move(listener); }

    // For the view a layer backs: the damage of the layer and its sublayers
    // goes to the view instead of up the layer tree, in the view's bounds
    // coordinates as the layer's transform places them.
    void setBackingDamageHandler(std::function<void(const Rect&)> handler)
    {
        backingDamageHandler_ = std::move(handler);
    }
    // True for a view's backing layer: the view tree draws it, not its
    // superlayer.
    [[nodiscard]] bool backsView() const { return static_cast<bool>(backingDamageHandler_); }
    [[nodiscard]] bool hasAnimations() const;

    // Changes since the last composite, for the compositor.
    [[nodiscard]] std::uint64_t contentVersion() const { return contentVersion_; }

protected:
    // Sets an animatable property: the model changes; an implicit animation
    // from the on-screen value starts when the transaction allows it.
    void changeProperty(const std::string& keyPath, const std::function<void(LayerState&)>& change);
    void reportDamage();
    void reportDamage(const Rect& rectInSuperlayer);

private:
    friend class LayerCompositor;
    struct Animations;

    Layer* superlayer_ { nullptr };
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::string name_;
    LayerState model_;
    bool geometryFlipped_ { false };
    bool hidden_ { false };
    CornerCurve cornerCurve_ { CornerCurve::Circular };
    bool masksToBounds_ { false };
    std::shared_ptr<Layer> mask_;
    std::optional<Path> shadowPath_;
    Image contents_;
    double contentsScale_ { 1 };
    Drawer drawer_;
    bool needsDisplay_ { true };
    bool needsDisplayOnBoundsChange_ { false };
    bool implicitAnimations_ { true };
    std::unique_ptr<Animations> animations_;
    std::function<void(const Rect&)> damageListener_;
    std::function<void(const Rect&)> backingDamageHandler_;
    // Where the layer was last reported, so that a moving layer's damage
    // covers where it was as well as where it is.
    std::optional<Rect> lastDamage_;
    std::uint64_t contentVersion_ { 0 };
    // Set once the layer has been on screen: only then do changes animate
    // implicitly (there is nothing to animate from before).
    bool presented_ { false };
    // The rendered content cache (the compositor's).
    Image cachedContents_;
    std::uint64_t cachedVersion_ { ~std::uint64_t { 0 } };
};

} // namespace quix::app
