#pragma once
// The scene tree. Node is a plain ordered tree; ScenegraphNode adds visibility, listeners and user
// attributes; RawTransformGroup a local matrix with a lazily computed world matrix and cached
// bounding spheres; TransformGroup keeps translation, rotation and scale apart; LODTransformGroup
// shows one child by camera distance. Nodes belong to their parent: destroying a node destroys its
// subtree. Main thread only.

#include "base/Entity.h"
#include "base/Math.h"
#include "scenegraph/BoundingSphere.h"
#include "scenegraph/PhysicsObject.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace talven {

// Action ids of the node notifications (allocated once per process).
int renderActionId();
int localTransformActionId();
int transformChangedActionId();
// Physics writes simulated poses into nodes with this origin so its own listeners can ignore them.
constexpr int PHYSICS_UPDATE_ORIGIN = static_cast<int>(0xDEADBABE);

class CharacterSet;

class Node : public Entity {
public:
    Node(const std::string& name, bool registerEntity);
    ~Node() override;

    const char* getClassName() const override { return "Node"; }

    // Moves the child here from any previous parent; returns its index.
    virtual int addChild(Node* child);
    // Erases the entry; the callers clear the child's parent pointer.
    virtual void removeChildAt(int index, bool destroying);
    void removeChild(Node* child, bool destroying);
    // Detaches this node from its parent, if any.
    void unlink();
    // Puts a child at another index among its siblings (an index past the end means last). Only the
    // order changes: transforms and bounds stay valid. A node that is no child here is ignored.
    void moveChild(Node* child, int index);

    Node* getParent() const { return parent_; }
    int getNumChildren() const { return static_cast<int>(children_.size()); }
    Node* getChildAt(int index) const {
        return (index >= 0 && index < getNumChildren()) ? children_[size_t(index)] : nullptr;
    }
    const std::vector<Node*>& children() const { return children_; }
    // First direct child with exactly this name; null when none.
    Node* findChild(const std::string& name) const;

protected:
    // Destroys the subtree; this node counts as dying from here on.
    void destroyChildren();

    bool ownsChildren_ = false;
    Node* parent_ = nullptr;
    std::vector<Node*> children_;
};

struct UserAttributeValue {
    enum Type : int { Boolean = 0, Integer = 1, Float = 2, String = 3, ScriptCallback = 4 };
    Type type = Boolean;
    bool boolValue = false;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    std::string text;  // String and ScriptCallback
};

class ScenegraphNode : public Node {
public:
    ScenegraphNode(const std::string& name, bool registerEntity);
    const char* getClassName() const override { return "ScenegraphNode"; }

    virtual void invalidateWorldTransform(int origin) = 0;
    virtual const BoundingSphere& getLocalBounds(int kind) = 0;

    bool visibility = true;
    bool enabled = true;      // reported to scripts only
    bool cullOverride = false;

    // Listeners are not owned; removal erases the first equal pointer.
    std::vector<ActionListener*> renderListeners;
    std::vector<ActionListener*> localTransformListeners;
    std::vector<ActionListener*> transformChangedListeners;
    static void removeListener(std::vector<ActionListener*>& list, ActionListener* listener);

    std::map<std::string, UserAttributeValue> userAttributes;
};

class RawTransformGroup : public ScenegraphNode {
public:
    enum NodeFlags : uint32_t { NODE_OCCLUDER = 0x1, NODE_NO_INHERIT = 0x2 };

    RawTransformGroup(const std::string& name, bool registerEntity);
    ~RawTransformGroup() override;
    const char* getClassName() const override { return "RawTransformGroup"; }

    int addChild(Node* child) override;
    void removeChildAt(int index, bool destroying) override;

    virtual void setLocalMatrix(const Matrix4x4& matrix, int origin);
    const Matrix4x4& getLocalMatrix() const { return localMatrix_; }
    virtual const Matrix4x4& getWorldMatrix();
    virtual void invalidateBounds();
    void invalidateWorldTransform(int origin) override;
    const BoundingSphere& getLocalBounds(int kind) override;
    const BoundingSphere& getWorldBounds(int kind);
    bool isWorldDirty() const { return worldDirty_; }

    void setInheritTransform(bool inherit) {
        nodeFlags = inherit ? (nodeFlags & ~uint32_t(NODE_NO_INHERIT)) : (nodeFlags | NODE_NO_INHERIT);
    }
    bool inheritsTransform() const { return (nodeFlags & NODE_NO_INHERIT) == 0; }
    // Takes another node's place: its local transform, visibility, flags, masks and user attributes
    // (not its children, name or physics).
    void copyPlacementFrom(const RawTransformGroup& other);

    uint32_t nodeFlags = 0;
    uint32_t objectMask = 0xFFFFFFFF;
    // Owned; null is a plain object (properties 0). Replacing it destroys the old one, which lets
    // go of whatever it had in the simulation.
    std::unique_ptr<PhysicsObject> physicsObject;
    uint32_t physicsFlags() const { return physicsObject ? physicsObject->properties : 0; }

protected:
    // What the node itself adds to its bounds of a kind, in its parent's space (shapes, lights and
    // audio sources); the base adds nothing.
    virtual void addOwnBounds(int kind, BoundingSphere& bounds);

    Matrix4x4 localMatrix_;
    Matrix4x4 worldMatrix_;
    bool worldDirty_ = true;
    BoundingSphere localBounds_[BOUNDS_KIND_COUNT];
    bool localBoundsDirty_[BOUNDS_KIND_COUNT] = {true, true, true};
    BoundingSphere worldBounds_[BOUNDS_KIND_COUNT];
    bool worldBoundsDirty_[BOUNDS_KIND_COUNT] = {true, true, true};
};

inline bool isRawTransformGroup(const Node* node) { return node && (node->getTypeFlags() & kRawTransformGroupBit); }

class TransformGroup : public RawTransformGroup {
public:
    TransformGroup(const std::string& name, bool registerEntity = true);
    ~TransformGroup() override;
    const char* getClassName() const override { return "TransformGroup"; }

    void setLocalMatrix(const Matrix4x4& matrix, int origin) override;

    void setTranslation(const Vector3& t);
    void setRotation(const Vector3& radians);
    void setScale(const Vector3& s);
    void setTransform(const Vector3& scale, const Vector3& rotation, const Vector3& translation);
    Vector3 getTranslation();
    Vector3 getRotation();
    Vector3 getScale();
    // Points the local +Z axis along direction with the given up vector; scale becomes 1.
    void setDirection(const Vector3& direction, const Vector3& up);

    // The character set animating this node (the node holds one reference); null when none.
    CharacterSet* characterSet() const { return characterSet_; }
    // Holds the new set and lets go of the previous one, which stops writing to this node.
    void setCharacterSet(CharacterSet* set);
    // An animation's pose: writes the channels named in `written` (KEY_TRANSLATION, KEY_ROTATION,
    // KEY_SCALE, KEY_VISIBILITY), then recomposes and invalidates as every other transform change
    // does, also when nothing was written, so that listeners see one change per animated frame.
    void applyAnimation(uint32_t written, const Vector3& translation, const Vector3& rotation,
                        const Vector3& scale, bool visible);

private:
    void decomposeIfStale();
    void recompose();

    CharacterSet* characterSet_ = nullptr;

    Vector3 translation_;
    Vector3 rotation_;
    Vector3 scale_{1.0f, 1.0f, 1.0f};
    bool trsStale_ = false;
};

class LODTransformGroup final : public TransformGroup {
public:
    // Fewer than two distances give (0, 100, 100, ...); otherwise up to eight are copied and the
    // last one repeats.
    LODTransformGroup(const std::string& name, const std::vector<float>& distances);

    // The child to show for a camera at this world position: null without children.
    Node* selectChild(const Vector3& cameraPosition);
    const float* lodDistances() const { return lodDistances_; }

private:
    float lodDistances_[8] = {};
};

} // namespace talven
