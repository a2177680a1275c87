#pragma once
// Coloured points, lines and triangles that the development views add during a frame and the
// renderer draws over it at the end. Each vertex is seven floats: position x, y, z and colour
// r, g, b, a. Producers ask the render settings (debugWants) with their category bit first.

#include "base/Math.h"

#include <cstdint>
#include <vector>

namespace talven {

class IRenderDevice;
class Node;

enum DebugDrawCategory : uint32_t {
    DEBUG_DRAW_LIGHTS = 0x02,
    DEBUG_DRAW_AUDIO = 0x04,
    DEBUG_DRAW_BOUNDS = 0x08,
    DEBUG_DRAW_PHYSICS = 0x40,
};

struct DebugColor {
    float r, g, b, a;
};

class DebugDrawQueue {
public:
    static constexpr int kFloatsPerVertex = 7;

    float gizmoLength = 10.0f;

    void addPoint(const Vector3& p, const DebugColor& c) { push(points_, p, c); }
    void addLine(const Vector3& a, const Vector3& b, const DebugColor& c) {
        push(lines_, a, c);
        push(lines_, b, c);
    }
    void addTriangle(const Vector3& a, const Vector3& b, const Vector3& c, const DebugColor& color) {
        push(triangles_, a, color);
        push(triangles_, b, color);
        push(triangles_, c, color);
    }
    // A circle of segments around centre in the plane of the two unit axes.
    void addCircle(const Vector3& centre, const Vector3& axisA, const Vector3& axisB, float radius, int segments,
                   const DebugColor& c);
    // Three circles, one per axis plane, of 8 segments per unit of radius, at least 8 and at most 128.
    void addSphere(const Vector3& centre, float radius, const DebugColor& c);
    // A line with a small head of four strokes at its end.
    void addArrow(const Vector3& from, const Vector3& to, const DebugColor& c);

    int pointCount() const { return int(points_.size()) / kFloatsPerVertex; }
    int lineCount() const { return int(lines_.size()) / (2 * kFloatsPerVertex); }
    int triangleCount() const { return int(triangles_.size()) / (3 * kFloatsPerVertex); }
    const std::vector<float>& lineVertices() const { return lines_; }

    // Draws everything in world space with the depth test on; leaves depth testing on and
    // blending off.
    void draw(IRenderDevice& device) const;
    // Keeps the memory for the next frame.
    void clear() {
        points_.clear();
        lines_.clear();
        triangles_.clear();
    }

    static int sphereSegments(float radius);

private:
    static void push(std::vector<float>& list, const Vector3& p, const DebugColor& c) {
        list.insert(list.end(), {p.x, p.y, p.z, c.r, c.g, c.b, c.a});
    }

    std::vector<float> points_, lines_, triangles_;
};

// The colours of the categories.
constexpr DebugColor kDebugLightColor{1.0f, 1.0f, 0.0f, 0.95f};
constexpr DebugColor kDebugAudioColor{1.0f, 0.0f, 0.0f, 0.95f};
constexpr DebugColor kDebugBoundsColor{1.0f, 1.0f, 1.0f, 0.95f};

class LightSource;
// A point at the light and a sphere of its range; a spot light also gets an arrow and a cone of
// the gizmo length, a directional light four arrows along its direction.
void addLightGizmo(DebugDrawQueue& queue, const LightSource& light, const Matrix4x4& world);
// A point and a sphere of its range for every audio source under node.
void addAudioSourceGizmos(DebugDrawQueue& queue, Node* node);

} // namespace talven
