#pragma once
// Smoke, sparks and dust: camera-facing sprites born on the surface of an emitter mesh (more on
// larger triangles), moving with a speed along the surface normal and tangent, gravity and air,
// growing, fading in and out over their life and drawn as one batch of quads with the material of
// the shape that holds the system. Positions live in the system's own space, so the shape's
// transform carries the whole cloud.
//
// Every shape drawing a system keeps it in its renderListeners; the first visit of a render frame
// advances it by the frame time and rebuilds its quads for that camera. An instance of a shape gets
// a fresh system built from the same description, so each instance simulates its own particles.
// The particle array and the vertices are sized for maxCount once: a frame allocates nothing.

#include "base/Math.h"
#include "effects/QuadBatch.h"
#include "scenegraph/Geometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talven {

class IVertexBuffer;
class IVertexDeclaration;
class IndexedFaceSetGeometry;

struct ParticleSystemDesc {
    std::string name = "unnamed";
    Geometry* emitter = nullptr;  // a mesh geometry; the system takes its own reference
    uint32_t maxCount = 1000;
    float rate = 0.1f;            // particles per millisecond
    float lifespan = 1000.0f;     // milliseconds
    bool lifespanInfinite = false;
    float spriteScaleX = 0.5f, spriteScaleY = 0.5f;
    float speed = 0.001f, speedVariance = 0.0f;  // units per millisecond
    float normalSpeed = 1.0f, tangentSpeed = 0.0f;
    Vector3 gravity;
    Vector3 air;  // as the file gives it; the system keeps it scaled by 0.000001
    bool depthSort = false;
    float blendFactor = 0.35f, blendInFactor = 0.2f, blendOutFactor = 0.8f;
    float spriteScaleXGain = 0.0f, spriteScaleYGain = 0.0f;  // per millisecond
};

struct Particle {
    Vector3 position;  // in the system's space
    Vector3 velocity;  // units per millisecond
    float scaleX = 0.0f, scaleY = 0.0f;
    float birthTime = 0.0f;  // ms of the system's time
    float sortKey = 0.0f;
};

struct ParticleVertex {
    float position[3];
    float normal[3];
    uint32_t color;  // alpha in bits 24-31
    float texCoord[2];
};
static_assert(sizeof(ParticleVertex) == 36, "the vertex declaration expects 36-byte vertices");

// The camera as the system sees it: its axes in the system's space (the camera looks along -axisZ).
struct ParticleCamera {
    Vector3 right{1, 0, 0}, up{0, 1, 0}, axisZ{0, 0, 1};
};

class ParticleSystem : public Geometry, public ActionListener {
public:
    // More than this many particles a system is refused: its vertex buffer alone would take 43 MB.
    static constexpr uint32_t kMaxCount = 200000;

    // The system of a description, or null with a logged error when the description cannot make one
    // (an emitter without triangles or area, counts or times out of range, values that are no
    // numbers). device may be null: the system then simulates and builds its vertices but draws
    // nothing.
    static ParticleSystem* create(const ParticleSystemDesc& desc, IRenderDevice* device);
    ~ParticleSystem() override;

    const char* getClassName() const override { return "ParticleSystem"; }
    // The statistics line the effects overlay shows.
    std::string getName() const override;

    Geometry* geometryForInstance() override;
    ActionListener* visibleAnimator() override { return this; }
    void draw(const GeometryDrawInfo& info) override;
    // The renderer's visit of a shape drawing the system: once per render frame, an update with the
    // frame time and that pass's camera, then the upload of the quads. Shadow passes are ignored.
    void actionPerformed(Entity* source, int event, int a, int b) override;

    // One step of frameMs milliseconds (scaled by the time scale), then the quads for the camera.
    void update(float frameMs, const ParticleCamera& camera);
    // The parts of update: motion, expiry and emission; then sorting and the vertices.
    void simulate(float frameMs);
    void buildVertices(const ParticleCamera& camera);

    void setEmittingState(bool emitting) { emitting_ = emitting; }
    bool emitting() const { return emitting_; }
    // False (logged) for a scale that is negative or no finite number; the scale stays as it was.
    bool setTimeScale(float scale);
    float timeScale() const { return timeScale_; }

    const ParticleSystemDesc& desc() const { return desc_; }
    const std::vector<Particle>& particles() const { return particles_; }
    size_t count() const { return particles_.size(); }
    float time() const { return time_; }
    float emissionCarry() const { return emissionCarry_; }
    float totalArea() const { return totalArea_; }
    // The vertices of the last build: six per particle.
    const ParticleVertex* vertices() const { return vertices_.get(); }
    size_t builtParticles() const { return builtCount_; }
    // The alpha of a particle of this age, 0 ... 255.
    uint32_t alphaAt(float age) const;

private:
    ParticleSystem(const ParticleSystemDesc& desc, const IndexedFaceSetGeometry& emitter, IRenderDevice* device);
    void emit(uint32_t n);
    void emitOn(uint32_t triangle);

    ParticleSystemDesc desc_;
    const IndexedFaceSetGeometry& emitter_;  // the desc holds the reference
    IRenderDevice* device_;
    FrameVisit visit_;
    float time_ = 0.0f;
    float timeScale_ = 1.0f;
    float emissionCarry_ = 0.0f;
    bool emitting_ = true;
    Vector3 scaledAir_;
    float blendInTime_ = 0.0f, blendOutTime_ = 0.0f;
    std::vector<float> areas_;  // per emitter triangle
    float totalArea_ = 0.0f;
    std::vector<Particle> particles_;
    std::unique_ptr<ParticleVertex[]> vertices_;
    size_t builtCount_ = 0;
    std::unique_ptr<IVertexBuffer> vertexBuffer_;
    std::unique_ptr<IVertexDeclaration> declaration_;
};

} // namespace talven
