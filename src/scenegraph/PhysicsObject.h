#pragma once
// What a node holds of the physics world. The scene graph only owns the object and reads its
// property word (a joint node passes the physics write-back on differently, see
// RawTransformGroup::invalidateWorldTransform); the physics library derives the rigid-body, joint
// and controller kinds and gives them their meaning. A node without an object is a plain one: it
// takes no part in the simulation, exactly as an object with properties 0 would.

#include "base/Entity.h"

#include <cstdint>
#include <memory>

namespace talven {

class RawTransformGroup;

enum PhysicsProperty : uint32_t {
    PO_RIGID_BODY = 0x1,
    PO_STATIC = 0x2,
    PO_DYNAMIC = 0x4,
    PO_KINEMATIC = 0x8,
    PO_COMPOUND = 0x10,
    PO_COMPOUND_CHILD = 0x20,
    PO_COLLISION = 0x40,
    PO_TRIGGER = 0x80,
    PO_JOINT = 0x200,
    PO_PROJECTION = 0x400,
    PO_X_AXIS_DRIVE = 0x800,
    PO_Y_AXIS_DRIVE = 0x1000,
    PO_Z_AXIS_DRIVE = 0x2000,
    PO_DRIVE_POS = 0x4000,
    PO_BREAKABLE = 0x8000,
};

class PhysicsObject : public ActionListener {
public:
    ~PhysicsObject() override = default;

    // A new object of the same kind with the same values, all of them marked dirty, and nothing of
    // the simulation yet; `node` is the copy's node.
    virtual std::unique_ptr<PhysicsObject> clone(RawTransformGroup& node) const {
        (void)node;
        auto copy = std::make_unique<PhysicsObject>();
        copy->properties = properties;
        copy->dirty = 0xFFFFFFFFu;
        return copy;
    }

    void actionPerformed(Entity*, int, int, int) override {}

    uint32_t properties = 0;
    // Changes not yet handed to the simulation.
    uint32_t dirty = 0;
};

} // namespace talven
