#include "scenegraph/Node.h"

#include "scenegraph/CharacterSet.h"

#include <algorithm>
#include <cmath>

namespace talven {

int renderActionId() {
    static const int id = allocateActionEventKind();
    return id;
}
int localTransformActionId() {
    static const int id = allocateActionEventKind();
    return id;
}
int transformChangedActionId() {
    static const int id = allocateActionEventKind();
    return id;
}

namespace {
void notify(const std::vector<ActionListener*>& listeners, Entity* source, int action, int a, int b) {
    // By index: a listener may remove itself while being told.
    for (size_t i = 0; i < listeners.size(); ++i) listeners[i]->actionPerformed(source, action, a, b);
}
} // namespace

// --- Node ---

Node::Node(const std::string& name, bool registerEntity) : Entity(name, registerEntity) { addTypeFlags(kNodeBit); }

Node::~Node() {
    beginDestruction();
    if (parent_) {
        parent_->removeChild(this, true);
        parent_ = nullptr;
    }
    if (ownsChildren_) {
        destroyChildren();
    } else {
        for (Node* child : children_) child->parent_ = nullptr;
    }
}

void Node::destroyChildren() {
    // Delete listeners of the subtree run scripts while this loop runs; this node must already be
    // out of their reach.
    beginDestruction();
    while (!children_.empty()) {
        Node* child = children_.front();
        if (child->isDying()) {
            // Its destruction started further down the stack (a descendant's delete listener deleted
            // this node): leave it to finish without a parent.
            child->parent_ = nullptr;
            children_.erase(children_.begin());
            continue;
        }
        Entity::destroy(child);  // the child unlinks itself
    }
}

int Node::addChild(Node* child) {
    if (!child || child == this) return -1;
    if (child->parent_) {
        child->parent_->removeChild(child, false);
        child->parent_ = nullptr;
    }
    child->parent_ = this;
    children_.push_back(child);
    return static_cast<int>(children_.size()) - 1;
}

void Node::removeChildAt(int index, bool) {
    if (index < 0 || index >= getNumChildren()) return;
    children_.erase(children_.begin() + index);
}

void Node::removeChild(Node* child, bool destroying) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end()) removeChildAt(static_cast<int>(it - children_.begin()), destroying);
}

void Node::moveChild(Node* child, int index) {
    auto from = std::find(children_.begin(), children_.end(), child);
    if (from == children_.end()) return;
    auto to = children_.begin() + std::clamp(index, 0, getNumChildren() - 1);
    if (to < from)
        std::rotate(to, from, from + 1);
    else
        std::rotate(from, from + 1, to + 1);
}

void Node::unlink() {
    if (!parent_) return;
    parent_->removeChild(this, false);
    parent_ = nullptr;
}

Node* Node::findChild(const std::string& name) const {
    for (Node* child : children_)
        if (child->name() == name) return child;
    return nullptr;
}

// --- ScenegraphNode ---

ScenegraphNode::ScenegraphNode(const std::string& name, bool registerEntity) : Node(name, registerEntity) {
    ownsChildren_ = true;
    addTypeFlags(kScenegraphNodeBit);
}

void ScenegraphNode::removeListener(std::vector<ActionListener*>& list, ActionListener* listener) {
    auto it = std::find(list.begin(), list.end(), listener);
    if (it != list.end()) list.erase(it);
}

// --- RawTransformGroup ---

RawTransformGroup::RawTransformGroup(const std::string& name, bool registerEntity)
    : ScenegraphNode(name, registerEntity) {
    addTypeFlags(kRawTransformGroupBit);
}

RawTransformGroup::~RawTransformGroup() {
    // The subtree goes while this node is still a RawTransformGroup. Dying children unlink
    // themselves and dying bones make their shapes refresh their bounds, and both walk up through
    // this node's invalidateBounds; by the time Node's destructor would get to them, this part of
    // the object, its bounds and its virtual functions, would already be gone.
    destroyChildren();
}

int RawTransformGroup::addChild(Node* child) {
    const int index = Node::addChild(child);
    if (index < 0) return index;
    if (isRawTransformGroup(child)) static_cast<RawTransformGroup*>(child)->invalidateWorldTransform(0);
    invalidateBounds();
    return index;
}

void RawTransformGroup::removeChildAt(int index, bool destroying) {
    Node* child = getChildAt(index);
    Node::removeChildAt(index, destroying);
    if (!child) return;
    // A child that is being destroyed with its whole subtree needs no fresh world matrix.
    const bool childOwnsItsChildren = (child->getTypeFlags() & kScenegraphNodeBit) != 0;
    if (!(destroying && childOwnsItsChildren) && isRawTransformGroup(child))
        static_cast<RawTransformGroup*>(child)->invalidateWorldTransform(0);
    invalidateBounds();
}

void RawTransformGroup::setLocalMatrix(const Matrix4x4& matrix, int origin) {
    localMatrix_ = matrix;
    notify(localTransformListeners, this, localTransformActionId(), origin, 0);
    invalidateBounds();
    invalidateWorldTransform(origin);
}

const Matrix4x4& RawTransformGroup::getWorldMatrix() {
    if (worldDirty_) {
        if (isRawTransformGroup(parent_))
            worldMatrix_ = multiplyAffine(localMatrix_, static_cast<RawTransformGroup*>(parent_)->getWorldMatrix());
        else
            worldMatrix_ = localMatrix_;
        worldDirty_ = false;
    }
    return worldMatrix_;
}

void RawTransformGroup::invalidateWorldTransform(int origin) {
    if (worldDirty_) return;  // the subtree is already stale
    notify(transformChangedListeners, this, transformChangedActionId(), origin, 0);
    for (bool& dirty : worldBoundsDirty_) dirty = true;
    // This node was clean, so the cached matrix is still its world from before the change.
    const Matrix4x4 previousWorld = worldMatrix_;
    worldDirty_ = true;
    for (Node* node : children_) {
        if (!isRawTransformGroup(node)) continue;
        auto* child = static_cast<RawTransformGroup*>(node);
        const bool jointWrittenByPhysics = (physicsFlags() & PO_JOINT) != 0 && origin == PHYSICS_UPDATE_ORIGIN;
        if (child->inheritsTransform() && !jointWrittenByPhysics) {
            child->invalidateWorldTransform(origin);
            continue;
        }
        // The child holds the world pose it had before the change. A child whose own matrix is
        // stale (changed or linked since it was last read) would compute it against this node's
        // new world, so it is rebuilt against the old one instead.
        const Matrix4x4 childWorld =
            child->worldDirty_ ? multiplyAffine(child->localMatrix_, previousWorld) : child->worldMatrix_;
        Matrix4x4 inverseWorld;
        inverseAffine(getWorldMatrix(), &inverseWorld);  // identity when singular
        child->setLocalMatrix(multiplyAffine(childWorld, inverseWorld), origin);
    }
}

void RawTransformGroup::invalidateBounds() {
    for (bool& dirty : worldBoundsDirty_) dirty = true;
    // Each kind is recomputed on its own: stop only when every kind is already stale, or light and
    // audio bounds read since the last geometry read would never hear of the change.
    if (localBoundsDirty_[0] && localBoundsDirty_[1] && localBoundsDirty_[2]) return;
    for (bool& dirty : localBoundsDirty_) dirty = true;
    if (isRawTransformGroup(parent_)) static_cast<RawTransformGroup*>(parent_)->invalidateBounds();
}

void RawTransformGroup::addOwnBounds(int, BoundingSphere&) {}

const BoundingSphere& RawTransformGroup::getLocalBounds(int kind) {
    if (kind < 0 || kind >= BOUNDS_KIND_COUNT) kind = BOUNDS_GEOMETRY;
    if (localBoundsDirty_[kind]) {
        BoundingSphere& bounds = localBounds_[kind];
        bounds.reset();
        addOwnBounds(kind, bounds);
        for (Node* child : children_)
            if (isRawTransformGroup(child))
                bounds.merge(static_cast<RawTransformGroup*>(child)->getLocalBounds(kind), localMatrix_);
        localBoundsDirty_[kind] = false;
    }
    return localBounds_[kind];
}

const BoundingSphere& RawTransformGroup::getWorldBounds(int kind) {
    if (kind < 0 || kind >= BOUNDS_KIND_COUNT) kind = BOUNDS_GEOMETRY;
    if (worldBoundsDirty_[kind]) {
        // Computing the node's own world matrix is what lets a later move of an ancestor reach
        // this node and mark these bounds stale: invalidation stops at nodes whose matrix is
        // already dirty.
        getWorldMatrix();
        worldBounds_[kind].assign(getLocalBounds(kind));
        if (isRawTransformGroup(parent_))
            worldBounds_[kind].transform(static_cast<RawTransformGroup*>(parent_)->getWorldMatrix());
        worldBoundsDirty_[kind] = false;
    }
    return worldBounds_[kind];
}

// --- TransformGroup ---

void RawTransformGroup::copyPlacementFrom(const RawTransformGroup& other) {
    setLocalMatrix(other.getLocalMatrix(), 0);
    visibility = other.visibility;
    enabled = other.enabled;
    cullOverride = other.cullOverride;
    nodeFlags = other.nodeFlags;
    objectMask = other.objectMask;
    userAttributes = other.userAttributes;
}

TransformGroup::TransformGroup(const std::string& name, bool registerEntity) : RawTransformGroup(name, registerEntity) {
    addTypeFlags(kTransformGroupBit);
}

TransformGroup::~TransformGroup() { setCharacterSet(nullptr); }

void TransformGroup::setCharacterSet(CharacterSet* set) {
    if (set == characterSet_) return;
    if (set) set->addRef();
    CharacterSet* previous = characterSet_;
    characterSet_ = set;
    if (previous) {
        previous->forgetNode(this);
        previous->release();
    }
}

void TransformGroup::applyAnimation(uint32_t written, const Vector3& translation, const Vector3& rotation,
                                    const Vector3& scale, bool visible) {
    decomposeIfStale();
    if (written & KEY_TRANSLATION) translation_ = translation;
    if (written & KEY_ROTATION) rotation_ = rotation;
    if (written & KEY_SCALE) scale_ = scale;
    if (written & KEY_VISIBILITY) visibility = visible;
    recompose();
}

void TransformGroup::setLocalMatrix(const Matrix4x4& matrix, int origin) {
    RawTransformGroup::setLocalMatrix(matrix, origin);
    trsStale_ = true;
}

void TransformGroup::decomposeIfStale() {
    if (!trsStale_) return;
    translation_ = row(localMatrix_, 3);
    Matrix4x4 axes = localMatrix_;
    for (int i = 0; i < 3; ++i) {
        float length = talven::length(row(localMatrix_, i));
        if (std::fabs(length - 1.0f) < 1e-5f) length = 1.0f;
        scale_[i] = length;
        setRow(axes, i, length > 0.0f ? row(localMatrix_, i) * (1.0f / length) : row(localMatrix_, i));
    }
    rotation_ = extractEuler(axes);
    trsStale_ = false;
}

void TransformGroup::recompose() {
    localMatrix_ = composeTransform(translation_, rotation_, scale_);
    notify(localTransformListeners, this, localTransformActionId(), 0, 0);
    invalidateBounds();
    invalidateWorldTransform(0);
    trsStale_ = false;
}

void TransformGroup::setTranslation(const Vector3& t) {
    decomposeIfStale();
    translation_ = t;
    recompose();
}

void TransformGroup::setRotation(const Vector3& radians) {
    decomposeIfStale();
    rotation_ = radians;
    recompose();
}

void TransformGroup::setScale(const Vector3& s) {
    decomposeIfStale();
    scale_ = s;
    recompose();
}

void TransformGroup::setTransform(const Vector3& scale, const Vector3& rotation, const Vector3& translation) {
    scale_ = scale;
    rotation_ = rotation;
    translation_ = translation;
    trsStale_ = false;
    recompose();
}

Vector3 TransformGroup::getTranslation() {
    decomposeIfStale();
    return translation_;
}

Vector3 TransformGroup::getRotation() {
    decomposeIfStale();
    return rotation_;
}

Vector3 TransformGroup::getScale() {
    decomposeIfStale();
    return scale_;
}

void TransformGroup::setDirection(const Vector3& direction, const Vector3& up) {
    decomposeIfStale();
    const Vector3 z = normalize(direction);
    const Vector3 x = normalize(cross(up, z));
    const Vector3 y = cross(z, x);
    Matrix4x4 m;
    setRow(m, 0, x);
    setRow(m, 1, y);
    setRow(m, 2, z);
    setRow(m, 3, translation_);
    setLocalMatrix(m, 0);
}

// --- LODTransformGroup ---

LODTransformGroup::LODTransformGroup(const std::string& name, const std::vector<float>& distances)
    : TransformGroup(name, true) {
    addTypeFlags(kLODTransformGroupBit);
    if (distances.size() < 2) {
        lodDistances_[0] = 0.0f;
        for (int i = 1; i < 8; ++i) lodDistances_[i] = 100.0f;
        return;
    }
    const size_t count = std::min<size_t>(distances.size(), 8);
    for (size_t i = 0; i < 8; ++i) lodDistances_[i] = distances[std::min(i, count - 1)];
}

Node* LODTransformGroup::selectChild(const Vector3& cameraPosition) {
    if (children_.empty()) return nullptr;
    const float distance = length(cameraPosition - row(getWorldMatrix(), 3));
    int index = -1;
    for (int i = 1; i < 8; ++i) {
        if (distance < lodDistances_[i]) {
            index = i - 1;
            break;
        }
    }
    if (index < 0) index = getNumChildren() - 1;
    index = std::min(index, getNumChildren() - 1);
    return children_[size_t(index)];
}

} // namespace talven
