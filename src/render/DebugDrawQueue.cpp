#include "render/DebugDrawQueue.h"

#include "device/IRenderDevice.h"
#include "scenegraph/AudioSource.h"
#include "scenegraph/LightSource.h"

#include <algorithm>
#include <cmath>

namespace talven {

namespace {

constexpr float kTwoPi = 6.2831853f;

// Two unit vectors perpendicular to a unit axis and to each other.
void perpendiculars(const Vector3& axis, Vector3& a, Vector3& b) {
    const Vector3 hint = std::fabs(axis.y) < 0.9f ? Vector3{0, 1, 0} : Vector3{1, 0, 0};
    a = normalize(cross(hint, axis));
    b = cross(axis, a);
}

} // namespace

int DebugDrawQueue::sphereSegments(float radius) {
    const float n = 8.0f * radius;
    if (!(n > 8.0f)) return 8;  // also a NaN radius
    return n >= 128.0f ? 128 : int(n);
}

void DebugDrawQueue::addCircle(const Vector3& centre, const Vector3& axisA, const Vector3& axisB, float radius,
                               int segments, const DebugColor& c) {
    if (!(radius > 0.0f) || !std::isfinite(radius) || segments < 3) return;
    Vector3 previous = centre + axisA * radius;
    for (int i = 1; i <= segments; ++i) {
        const float angle = kTwoPi * float(i) / float(segments);
        const Vector3 next = centre + axisA * (radius * std::cos(angle)) + axisB * (radius * std::sin(angle));
        addLine(previous, next, c);
        previous = next;
    }
}

void DebugDrawQueue::addSphere(const Vector3& centre, float radius, const DebugColor& c) {
    const int n = sphereSegments(radius);
    addCircle(centre, {1, 0, 0}, {0, 1, 0}, radius, n, c);
    addCircle(centre, {0, 1, 0}, {0, 0, 1}, radius, n, c);
    addCircle(centre, {0, 0, 1}, {1, 0, 0}, radius, n, c);
}

void DebugDrawQueue::addArrow(const Vector3& from, const Vector3& to, const DebugColor& c) {
    addLine(from, to, c);
    const Vector3 shaft = to - from;
    const float length = talven::length(shaft);
    if (!(length > 0.0f)) return;
    const Vector3 axis = shaft * (1.0f / length);
    Vector3 a, b;
    perpendiculars(axis, a, b);
    const float head = length * 0.1f;
    const Vector3 base = to - axis * head;
    for (const Vector3& side : {a, -a, b, -b}) addLine(to, base + side * (head * 0.5f), c);
}

void DebugDrawQueue::draw(IRenderDevice& device) const {
    constexpr int stride = kFloatsPerVertex * int(sizeof(float));
    device.setWorldMatrix(Matrix4x4::identity());
    device.setDebugColor(1.0f, 1.0f, 1.0f, 1.0f);
    device.enableDepthTest();
    device.setBlendFunc(BLEND_SRC_ALPHA, BLEND_INV_SRC_ALPHA);
    if (!points_.empty()) device.drawDebugPoints(&points_[0], stride, &points_[3], stride, pointCount(), 5.0f);
    if (!lines_.empty()) device.drawDebugLines(&lines_[0], stride, &lines_[3], stride, lineCount() * 2, 1.0f);
    if (!triangles_.empty())
        device.drawDebugPrimitives(&triangles_[0], stride, &triangles_[3], stride, DEBUG_TRIANGLES,
                                   triangleCount() * 3);
    device.setBlendFunc(BLEND_ONE, BLEND_ZERO);
}

void addLightGizmo(DebugDrawQueue& queue, const LightSource& light, const Matrix4x4& world) {
    const DebugColor& c = kDebugLightColor;
    const Vector3 position = row(world, 3);
    queue.addPoint(position, c);
    queue.addSphere(position, light.range, c);
    const Vector3 direction = normalize(-row(world, 2));  // the way it shines
    if (!std::isfinite(direction.x)) return;
    const float length = queue.gizmoLength;
    Vector3 a, b;
    perpendiculars(direction, a, b);
    if (light.lightType == LIGHT_SPOT) {
        queue.addArrow(position, position + direction * length, c);
        const float half = light.coneAngle * 0.5f * (kTwoPi / 360.0f);
        const float rimRadius = length * std::tan(std::clamp(half, 0.0f, 1.5f));
        const Vector3 rimCentre = position + direction * length;
        for (const Vector3& side : {a, -a, b, -b}) queue.addLine(position, rimCentre + side * rimRadius, c);
        queue.addCircle(rimCentre, a, b, rimRadius, DebugDrawQueue::sphereSegments(rimRadius), c);
    } else if (light.lightType == LIGHT_DIRECTIONAL) {
        // Four parallel arrows on a square around the light, so the direction reads from any side.
        const float spread = length * 0.2f;
        for (const Vector3& side : {a, -a, b, -b}) {
            const Vector3 start = position + side * spread;
            queue.addArrow(start, start + direction * length, c);
        }
    }
}

void addAudioSourceGizmos(DebugDrawQueue& queue, Node* node) {
    if (!node) return;
    if (node->getTypeFlags() & kAudioSourceBit) {
        auto* source = static_cast<AudioSource*>(node);
        const Vector3 position = row(source->getWorldMatrix(), 3);
        queue.addPoint(position, kDebugAudioColor);
        queue.addSphere(position, source->range(), kDebugAudioColor);
    }
    for (int i = 0; i < node->getNumChildren(); ++i) addAudioSourceGizmos(queue, node->getChildAt(i));
}

} // namespace talven
