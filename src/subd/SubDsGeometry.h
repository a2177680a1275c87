#pragma once
// A "subd_" mesh of a scene file: a closed triangle control mesh refined by 1-to-4 subdivision up to
// level 4, drawn at a level chosen from the shape's camera distance and blended (geomorphed)
// towards the next coarser surface, so that level changes do not pop.
//
// Levels are built the first time a distance asks for them and kept. Instances share the geometry
// but each shape keeps its own level and blend (in Shape::geometryState), so two instances at
// different distances draw different levels in the same frame. A level's vertex buffer holds one
// blend; buffers are kept per (level, blend bucket) and a buffer no shape used in the current frame
// is rewritten for the next bucket asked for, so each instance draws the buffer of its own level.
//
// A control mesh that cannot be refined (open, non-manifold, skinned) logs one warning when the
// geometry is made and is always drawn unrefined.

#include "scenegraph/Geometry.h"
#include "subd/CornerTable.h"
#include "subd/SubdivisionScheme.h"

#include <array>
#include <memory>
#include <vector>

namespace talven {

class IndexedFaceSetGeometry;
class IVertexBuffer;
class IVertexDeclaration;
struct RenderSettings;

constexpr int kMaxSubdivisionLevel = 4;

struct SubdivisionLevel {
    int level = 0;
    float blend = 0.0f;
};

// The level and blend for a shape at distance d from the camera (negative inside its bounds; read
// as 0). Inside the active distance A the distance falls into subdsMaxLevel bands of width A / n;
// band k (from the outside) is level k + 1, whose blend rises from 0 at its outer edge to 1 half-way
// through and stays 1. The override, when above 0, is the level with blend 1. The level never
// exceeds the band count or 4, whatever the settings.
SubdivisionLevel chooseSubdivisionLevel(const RenderSettings& settings, float distance);

// The deepest level a control mesh of this many triangles is refined to (0 to 4): a level holds
// 4^L triangles per control triangle, and one beyond kMaxRefinedTriangles would take hundreds of
// megabytes of tables and vertex buffer for more triangles than a frame can draw.
constexpr size_t kMaxRefinedTriangles = size_t(1) << 21;
int deepestSubdivisionLevel(size_t controlTriangles);

// The buffer bucket of a blend: levels 0 to 4 split the blend into 2, 5, 3, 1 and 1 steps. Blends
// in one bucket share a level buffer.
int blendBucket(int level, float blend);

class SubDsGeometry final : public Geometry {
public:
    static constexpr int kVertexBytes = 44;  // position, normal, colour (3 floats each), texture 0

    // Shares the control mesh (takes a reference); device objects are made on first draw.
    SubDsGeometry(const std::string& name, IndexedFaceSetGeometry& controlMesh);
    ~SubDsGeometry() override;

    const void* selectBatch(const GeometryDrawInfo& info) override;
    void draw(const GeometryDrawInfo& info) override;

    bool refinable() const { return refinable_; }
    // Levels built so far (level 0 included); the table of a built level, else null.
    int builtLevels() const { return int(levels_.size()); }
    const CornerTable* level(int index) const;
    // The level and blend the shape draws (null: the state used when no shape is given).
    SubdivisionLevel shapeLevel(Shape* shape);
    IndexedFaceSetGeometry& controlMesh() const { return *controlMesh_; }
    // The buffers made for the level so far.
    size_t levelBufferCount(int level) const;

private:
    struct LevelBuffer {
        int bucket = -1;
        uint32_t frame = 0;  // last frame a shape drew it
        std::unique_ptr<IVertexBuffer> buffer;
    };
    struct ShapeState;

    ShapeState& stateFor(Shape* shape);
    void buildLevels(int level);
    IVertexBuffer* levelBuffer(int level, float blend, uint32_t frame, IRenderDevice* device);
    void writeLevel(int level, float blend, IVertexBuffer& buffer);

    IndexedFaceSetGeometry* controlMesh_;
    std::unique_ptr<SubdivisionScheme> scheme_;
    bool refinable_ = false;
    int deepestLevel_ = 0;
    bool limitReported_ = false;
    std::vector<CornerTable> levels_;
    std::array<std::vector<LevelBuffer>, kMaxSubdivisionLevel + 1> buffers_;
    std::unique_ptr<IVertexDeclaration> declaration_;
    IRenderDevice* device_ = nullptr;
    std::unique_ptr<GeometryShapeState> unattached_;  // the state when no shape is given
    std::vector<uint8_t> scratch_;
};

} // namespace talven
