// Character controllers as scripts see them: created, moved and removed by id, built and moved in
// the step's "update character controllers" phase, their nodes following the capsule one update
// behind the moves, and dynamic bodies pushed aside by level moves.

#include "base/Log.h"
#include "physics/PhysicsContextImpl.h"
#include "physics/PhysicsObjects.h"
#include "scenegraph/Node.h"

#include <cmath>

namespace talven {

namespace {

RawTransformGroup* findControllerNode(int32_t id) {
    Entity* entity = id ? EntityRegistry::instance().find(id) : nullptr;
    return entity && (entity->getTypeFlags() & kRawTransformGroupBit) ? static_cast<RawTransformGroup*>(entity)
                                                                      : nullptr;
}

bool finiteNumbers(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Puts the node's origin at a world position, keeping its axes.
void placeNode(RawTransformGroup& node, const Vector3& world) {
    Vector3 local = world;
    Node* parent = node.getParent();
    if (node.inheritsTransform() && isRawTransformGroup(parent)) {
        Matrix4x4 inverse;
        inverseAffine(static_cast<RawTransformGroup*>(parent)->getWorldMatrix(), &inverse);
        local = transformPoint(world, inverse);
    }
    Matrix4x4 matrix = node.getLocalMatrix();
    setRow(matrix, 3, local);
    node.setLocalMatrix(matrix, 0);
}

} // namespace

void ControllerRecord::onShapeHit(const btCollisionObject& other, const Vector3& point, const Vector3& normal,
                                  const Vector3& direction, float length) {
    // Only level moves push, and only bodies the simulation moves.
    if (direction.y != 0.0f) return;
    PhysicsActor* actor = impl->actorOf(&other);
    if (!actor || actor->released || !actor->body || actor->kinematic || actor->mass <= 0.0f) return;
    const float amount = pushFactor / actor->mass * length;
    if (!std::isfinite(amount)) return;
    actor->body->activate(true);
    actor->body->applyImpulse(toBt(-normal * amount), toBt(point) - actor->body->getCenterOfMassPosition());
}

void ControllerRecord::actionPerformed(Entity*, int event, int, int) {
    if (event == localTransformActionId()) teleport = true;
}

void ControllerRecord::stopListening() {
    if (listenedNode && findControllerNode(nodeId) == listenedNode)
        ScenegraphNode::removeListener(listenedNode->localTransformListeners, this);
    listenedNode = nullptr;
}

void ScenegraphPhysicsContext::Impl::updateControllers() {
    for (int id : controllersToCreate) {
        auto it = controllers.find(id);
        if (it == controllers.end() || it->second->removed) continue;
        ControllerRecord& record = *it->second;
        RawTransformGroup* node = findControllerNode(record.nodeId);
        if (!node) {
            controllersToRemove.push_back(id);
            record.removed = true;
            continue;
        }
        record.desc.position = row(node->getWorldMatrix(), 3);
        record.controller = std::make_unique<CharacterController>(*world, record.desc, &record);
        record.proxy.nodeId = record.nodeId;
        record.proxy.shapeNodeIds.assign(1, record.nodeId);
        record.controller->collisionObject().setUserPointer(&record.proxy);
        record.controller->collisionObject().setUserIndex(record.nodeId);
        node->localTransformListeners.push_back(&record);
        record.listenedNode = node;
    }
    controllersToCreate.clear();
    for (auto& entry : controllers) {
        ControllerRecord& record = *entry.second;
        if (record.removed || !record.controller) continue;
        RawTransformGroup* node = findControllerNode(record.nodeId);
        if (!node) {
            // The node went: so does its controller, with whatever it had queued.
            record.removed = true;
            record.listenedNode = nullptr;
            controllersToRemove.push_back(record.id);
            continue;
        }
        if (record.teleport) {
            record.controller->setPosition(row(node->getWorldMatrix(), 3));
        } else {
            // The node shows where the previous update's moves got to.
            placeNode(*node, record.controller->position());
        }
        for (const ControllerRecord::Move& move : record.moves)
            record.collisionFlags = record.controller->move(move.displacement, move.mask, 0.000001f);
        record.moves.clear();
        record.teleport = false;
    }
}

void ScenegraphPhysicsContext::Impl::removeControllers() {
    for (int id : controllersToRemove) {
        auto it = controllers.find(id);
        if (it == controllers.end()) continue;
        it->second->stopListening();
        controllers.erase(it);
    }
    controllersToRemove.clear();
}

int ScenegraphPhysicsContext::createCCT(RawTransformGroup& node, float radius, float height, float stepOffset,
                                        float slopeLimitDegrees, float skinWidth, uint32_t collisionMask,
                                        float pushFactor) {
    if (!finiteNumbers({radius, height, stepOffset, slopeLimitDegrees, skinWidth, pushFactor}) || radius <= 0.0f ||
        height < 0.0f || stepOffset < 0.0f || skinWidth < 0.0f) {
        logWrite("Physics: createCCT refused for " + node.name() +
                 ", sizes must be finite, the radius positive and the others not negative\n");
        return 0;
    }
    Impl& d = *impl_;
    auto record = std::make_unique<ControllerRecord>();
    record->impl = &d;
    record->id = ++d.controllerCounter;
    record->nodeId = node.getId();
    record->desc.radius = radius;
    record->desc.height = height;
    record->desc.stepOffset = stepOffset;
    record->desc.slopeLimit = std::cos(slopeLimitDegrees * 0.017453292f);
    record->desc.skinWidth = skinWidth;
    record->desc.collisionMask = collisionMask;
    record->pushFactor = pushFactor / 1000.0f;
    const int id = record->id;
    d.controllers[id] = std::move(record);
    d.controllersToCreate.push_back(id);
    return id;
}

void ScenegraphPhysicsContext::moveCCT(int controller, const Vector3& displacement, uint32_t collisionMask) {
    auto it = impl_->controllers.find(controller);
    if (it == impl_->controllers.end() || it->second->removed) return;
    if (!isFinite(displacement)) {
        logWrite("Physics: moveCCT refused, the displacement must be finite numbers\n");
        return;
    }
    it->second->moves.push_back({displacement, collisionMask});
}

void ScenegraphPhysicsContext::removeCCT(int controller) {
    auto it = impl_->controllers.find(controller);
    if (it == impl_->controllers.end() || it->second->removed) return;
    it->second->removed = true;
    it->second->moves.clear();
    impl_->controllersToRemove.push_back(controller);
}

uint32_t ScenegraphPhysicsContext::getCCTCollisionFlags(int controller) const {
    auto it = impl_->controllers.find(controller);
    return it == impl_->controllers.end() || it->second->removed ? 0u : it->second->collisionFlags;
}

float ScenegraphPhysicsContext::getCCTSlopeLimit(int controller) const {
    auto it = impl_->controllers.find(controller);
    return it == impl_->controllers.end() ? 0.0f : it->second->desc.slopeLimit;
}

} // namespace talven
