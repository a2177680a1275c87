#pragma once
// Rain, snow or ash: a fixed number of drops in a box that follows the camera. Drops fall with
// their own speed and drift with the wind in inverse proportion to their mass; a drop leaving the
// box at a side or the top is moved by whole box sizes to the opposite side, one falling out of the
// bottom is made anew and re-enters near the top, so a few thousand drops look like weather
// everywhere. Each drop is one quad with a picture from a texture atlas, facing the camera or
// stretched along its motion so that fast drops read as streaks. Drops pass through everything.
//
// All shapes of one precipitation share it and keep it in their renderListeners: the first visit
// of a render frame moves the drops and rebuilds the quads, in world coordinates, for that camera.
// The drops, the vertices and the device buffer are sized once; a frame allocates nothing.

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

struct PrecipitationDesc {
    std::string name = "Unknown";
    int maxNumDrops = 100;
    float boundsWidth = 80.0f, boundsHeight = 50.0f;
    float dropWidth = 0.5f, dropHeight = 1.0f;
    int dropAtlasSize = 1;
    float dropMinVelocity = 0.05f, dropMaxVelocity = 0.1f;  // units per millisecond
    float dropMinMass = 0.05f, dropMaxMass = 0.1f;
    Vector3 windVelocity;  // units per millisecond for a drop of mass 1
    bool rotateWithCameraVelocity = false;
    bool useVelocityAlignedBillboards = true;
};

struct PrecipitationDrop {
    Vector3 position;  // world
    float fallSpeed = 0.0f;
    uint32_t atlasIndex = 0;
    float inverseMass = 0.0f;  // 0 marks a drop to be removed
};
static_assert(sizeof(PrecipitationDrop) == 24, "drops are packed");

struct PrecipitationVertex {
    float position[3];
    float texCoord[2];
};
static_assert(sizeof(PrecipitationVertex) == 20, "the vertex declaration expects 20-byte vertices");

// The camera of an update: its world position and the first three rows of its world matrix (right,
// up, and the axis it looks away from).
struct PrecipitationCamera {
    Vector3 position;
    Vector3 right{1, 0, 0}, up{0, 1, 0}, axisZ{0, 0, 1};
};

class Precipitation : public Geometry, public ActionListener {
public:
    // More drops than this are refused: the vertex buffer alone would take 24 MB.
    static constexpr int kMaxDrops = 200000;

    // The precipitation of a description, or null with a logged error when the description cannot
    // make one (counts out of range, a box or drops without size, masses that are not positive, an
    // atlas without pictures, values that are no numbers). device may be null: then nothing is drawn.
    static Precipitation* create(const PrecipitationDesc& desc, IRenderDevice* device);
    ~Precipitation() override;

    const char* getClassName() const override { return "Precipitation"; }
    ActionListener* visibleAnimator() override { return this; }
    void draw(const GeometryDrawInfo& info) override;
    // The renderer's visit of a shape drawing it: once per render frame, an update with the frame
    // time and the camera of that pass, then the upload of the quads. Shadow passes are ignored.
    void actionPerformed(Entity* source, int event, int a, int b) override;

    // One step of frameMs milliseconds around the camera, with the quads rebuilt.
    void update(const PrecipitationCamera& camera, float frameMs);

    // The share of maxNumDrops to keep, limited to 0 ... 1; NaN counts as 0. More drops appear at
    // the next update; fewer come about as surplus drops fall out of the bottom of the box.
    void setDropCountScale(float scale);
    // False (logged) for a component that is no finite number; the wind stays as it was.
    bool setWindVelocity(const Vector3& wind);

    const PrecipitationDesc& desc() const { return desc_; }
    uint32_t numDrops() const { return numDrops_; }
    uint32_t count() const { return count_; }
    const PrecipitationDrop* drops() const { return drops_.get(); }
    // The box of the last update.
    const Vector3& boxMin() const { return boxMin_; }
    const Vector3& boxMax() const { return boxMax_; }
    const PrecipitationVertex* vertices() const { return vertices_.get(); }
    uint32_t builtDrops() const { return builtCount_; }

private:
    Precipitation(const PrecipitationDesc& desc, IRenderDevice* device);
    // A new x, z, fall speed, picture and mass; y is the caller's.
    void createDrop(PrecipitationDrop& drop);
    // False when the drop is to be removed.
    bool keepInBox(PrecipitationDrop& drop);

    PrecipitationDesc desc_;
    uint32_t maxNumDrops_;
    uint32_t numDrops_;
    uint32_t count_ = 0;
    std::unique_ptr<PrecipitationDrop[]> drops_;
    Vector3 boxMin_, boxMax_;
    Vector3 lastCameraPosition_;
    bool haveLastCamera_ = false;
    FrameVisit visit_;
    std::unique_ptr<PrecipitationVertex[]> vertices_;
    uint32_t builtCount_ = 0;
    std::unique_ptr<IVertexBuffer> vertexBuffer_;
    std::unique_ptr<IVertexDeclaration> declaration_;
};

} // namespace talven
