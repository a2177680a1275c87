/*
 * Shape.cpp implements a drawable node that holds one counted reference to its geometry and one
 * per material, and can be skinned to bone nodes. When the geometry keeps shapes, the shape
 * registers with it, and the geometry's animator becomes one of the shape's render listeners. The
 * render flags follow the geometry's skinned and vertex-colour bits. Changing the flags refreshes
 * the renderer's per-shape object, and changing the materials drops it. Skinning records inverse
 * bind matrices from the current pose and listens to the first bone's transform and to every
 * bone's deletion. Each such change invalidates the bounds.
 */
#include "scenegraph/Shape.h"

#include "base/Log.h"

#include <algorithm>

namespace talven {

// The kind is allocated on the first call and the same id is returned afterwards; actionPerformed
// compares against it to invalidate bounds.
int geometryChangedActionId() {
    static const int id = allocateActionEventKind();
    return id;
}

Shape::Shape(const std::string& name, Geometry* geometry) : TransformGroup(name, true) {
    addTypeFlags(kShapeBit);
    setGeometry(geometry);
}

Shape::~Shape() {
    // Bones are unbound before the geometry goes, so no bone keeps this shape as a listener;
    // setGeometry(nullptr) then takes the shape off its geometry and releases it.
    unbindBones();
    setGeometry(nullptr);
    for (ShapeMaterial* material : materialEntries_) material->release();
}

void Shape::setGeometry(Geometry* geometry) {
    // The new reference is taken before the old one is dropped: setting the geometry the shape
    // already holds must not destroy it on the way.
    if (geometry) geometry->addRef();
    // Per-geometry state belongs to the old geometry; setting the same geometry again keeps it.
    if (geometry != geometry_) geometryState.reset();
    if (geometry_) {
        if (geometry_->geometryFlags() & Geometry::GEOMETRY_KEEPS_SHAPES) geometry_->removeShape(this);
        // The listener goes with its geometry: the list must never name a geometry the shape let go.
        if (ActionListener* animator = geometry_->visibleAnimator()) removeListener(renderListeners, animator);
        geometry_->release();
    }
    geometry_ = geometry;
    if (geometry_) {
        if (geometry_->geometryFlags() & Geometry::GEOMETRY_KEEPS_SHAPES) geometry_->addShape(this);
        if (ActionListener* animator = geometry_->visibleAnimator()) renderListeners.push_back(animator);
        // Only the skinned and vertex-colour bits follow the geometry, and the other bits survive.
        // For example, flags 0x48 (casts shadows, skinned) with an unskinned, vertex-coloured
        // geometry become 0x50.
        uint32_t flags = renderFlags_ & ~uint32_t(SHAPE_SKINNED | SHAPE_VERTEX_COLORS);
        if (geometry_->geometryFlags() & Geometry::GEOMETRY_SKINNED) flags |= SHAPE_SKINNED;
        if (geometry_->geometryFlags() & Geometry::GEOMETRY_VERTEX_COLORS) flags |= SHAPE_VERTEX_COLORS;
        setRenderFlags(flags);
    }
    // Bone bindings are dropped on every call, even for the same geometry, so bindSkin has to come
    // after setGeometry.
    unbindBones();
    invalidateBounds();
}

void Shape::addMaterialEntry(Material* material, ShapeMaterial* counted) {
    // The render object is dropped even when material is null, so the renderer rebuilds its
    // per-shape data the next time it queues the shape.
    renderObject.reset();
    if (!material) return;
    materials_.push_back(material);
    materialEntries_.push_back(counted);
}

void Shape::clearMaterials() {
    renderObject.reset();
    // The lists are emptied before any release, so nothing reads a material after its last
    // reference goes.
    std::vector<ShapeMaterial*> entries;
    entries.swap(materialEntries_);
    materials_.clear();
    for (ShapeMaterial* material : entries) material->release();
}

void Shape::setShaderParameter(const std::string& name, float x, float y, float z, float w) {
    for (ShapeMaterial* material : materialEntries_) material->setShaderParameter(name, x, y, z, w);
}

void Shape::setRenderFlags(uint32_t flags) {
    // Unchanged flags skip the refresh.
    if (flags == renderFlags_) return;
    renderFlags_ = flags;
    if (renderObject) renderObject->refresh();
}

void Shape::addRenderFlags(uint32_t bits) { setRenderFlags(renderFlags_ | bits); }

Shape* Shape::instantiate(Shape& prototype, const std::string& name) {
    // Particle systems give every instance a system of its own; everything else is shared.
    auto* shape = new Shape(name, prototype.geometry_ ? prototype.geometry_->geometryForInstance() : nullptr);
    shape->setRenderFlags(prototype.renderFlags_);
    for (size_t i = 0; i < prototype.materials_.size(); ++i) {
        // addMaterialEntry takes over a reference, so one is added for the prototype's entry
        // first; afterwards both shapes hold one each.
        prototype.materialEntries_[i]->addRef();
        shape->addMaterialEntry(prototype.materials_[i], prototype.materialEntries_[i]);
    }
    // With count 0 no bone is bound. The call only resets the bind parent and creates the skinned
    // bounds, and SHAPE_SKINNED stays set from the prototype.
    if (prototype.renderFlags_ & SHAPE_SKINNED) shape->bindSkin(nullptr, 0);
    shape->copyPlacementFrom(prototype);
    shape->clipDistance = prototype.clipDistance;
    return shape;
}

void Shape::unbindBones() {
    // Bones must never tell a shape that is gone, and a gone bone must never be read.
    for (size_t i = 0; i < skinBindNodes_.size(); ++i) {
        Node* bone = skinBindNodes_[i];
        // Only the first bone carries the transform listener, as registered in bindSkin.
        if (i == 0 && isRawTransformGroup(bone))
            ScenegraphNode::removeListener(static_cast<RawTransformGroup*>(bone)->transformChangedListeners, this);
        bone->removeDeleteListener(this);
    }
    skinBindNodes_.clear();
    inverseBindMatrices_.clear();
}

void Shape::bindSkin(Node* const* nodes, int count) {
    unbindBones();
    bindParentInverse_ = Matrix4x4::identity();
    if (geometry_ && geometry_->isSkinned()) {
        // The warning does not stop binding; all count bones are still bound.
        if (count > kMaxBones) logWrite("Warning: Max bones per mesh limit exceeded\n");
        for (int i = 0; i < count; ++i) {
            Node* bone = nodes[i];
            // A single bone that is not a RawTransformGroup cancels the whole binding and turns
            // skinning off. No listeners are registered yet, so clearing the lists is enough.
            if (!isRawTransformGroup(bone)) {
                skinBindNodes_.clear();
                inverseBindMatrices_.clear();
                setRenderFlags(renderFlags_ & ~uint32_t(SHAPE_SKINNED));
                break;
            }
            auto* transform = static_cast<RawTransformGroup*>(bone);
            Matrix4x4 inverseBind;
            if (i == 0) {
                // The first bone's inverse bind comes from its local matrix. The inverse of its
                // parent's world matrix is kept so the other bones can be expressed relative to
                // that parent.
                inverseAffine(transform->getLocalMatrix(), &inverseBind);
                // A first bone without a parent is bound relative to the world.
                if (isRawTransformGroup(bone->getParent()))
                    inverseAffine(static_cast<RawTransformGroup*>(bone->getParent())->getWorldMatrix(),
                                  &bindParentInverse_);
            } else {
                // Other bones use their world matrix taken into the first bone's parent space.
                inverseAffine(multiplyAffine(transform->getWorldMatrix(), bindParentInverse_), &inverseBind);
            }
            skinBindNodes_.push_back(bone);
            inverseBindMatrices_.push_back(inverseBind);
        }
    }
    // Listeners are added only after the loop, so an aborted binding registers none.
    if (!skinBindNodes_.empty()) {
        static_cast<RawTransformGroup*>(skinBindNodes_[0])->transformChangedListeners.push_back(this);
        for (Node* bone : skinBindNodes_) bone->addDeleteListener(this);
    }
    skinnedBounds_ = std::make_unique<BoundingSphere>();
    invalidateBounds();
}

Matrix4x4 Shape::skinningMatrix(size_t bone) {
    // An out-of-range bone reads as identity.
    if (bone >= skinBindNodes_.size()) return Matrix4x4::identity();
    auto* node = static_cast<RawTransformGroup*>(skinBindNodes_[bone]);
    return multiplyAffine(multiplyAffine(inverseBindMatrices_[bone], node->getWorldMatrix()), bindParentInverse_);
}

void Shape::actionPerformed(Entity* source, int event, int, int) {
    if (event == entityDeletedEvent()) {
        // A bone is going away: the shape falls back to its unskinned drawing and bounds.
        for (Node* bone : skinBindNodes_)
            if (bone != source) bone->removeDeleteListener(this);
        if (!skinBindNodes_.empty() && skinBindNodes_[0] != source && isRawTransformGroup(skinBindNodes_[0]))
            ScenegraphNode::removeListener(static_cast<RawTransformGroup*>(skinBindNodes_[0])->transformChangedListeners,
                                           this);
        // SHAPE_SKINNED stays set, but with the lists empty addOwnBounds takes the unskinned path.
        skinBindNodes_.clear();
        inverseBindMatrices_.clear();
        invalidateBounds();
        return;
    }
    if (event == transformChangedActionId() || event == geometryChangedActionId()) invalidateBounds();
}

void Shape::addOwnBounds(int kind, BoundingSphere& bounds) {
    if (kind != BOUNDS_GEOMETRY || !geometry_) return;
    // The geometry's sphere is carried by the first bone's current pose relative to its bind pose.
    if ((renderFlags_ & SHAPE_SKINNED) && !skinBindNodes_.empty() && skinnedBounds_) {
        skinnedBounds_->assign(geometry_->boundingSphere());
        bounds.merge(*skinnedBounds_,
                     multiplyAffine(inverseBindMatrices_[0],
                                    static_cast<RawTransformGroup*>(skinBindNodes_[0])->getWorldMatrix()));
        return;
    }
    // Unbound skinned shapes use their plain geometry bounds.
    bounds.merge(geometry_->boundingSphere(), localMatrix_);
}

} // namespace talven
