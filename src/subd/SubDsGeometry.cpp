#include "subd/SubDsGeometry.h"

#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "render/RenderContext.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace talven {

namespace {

constexpr int kBlendSteps[kMaxSubdivisionLevel + 1] = {2, 5, 3, 1, 1};

uint32_t levelScale(int level) { return 1u << (2 * level); }  // triangles per control triangle

} // namespace

SubdivisionLevel chooseSubdivisionLevel(const RenderSettings& settings, float distance) {
    SubdivisionLevel result;
    // Inside the bounding sphere the distance is negative: as close as it gets.
    const float d = std::isnan(distance) ? std::numeric_limits<float>::infinity() : std::max(distance, 0.0f);
    const int bands = std::max(settings.subdsMaxLevel, 1);
    float active = settings.subdsActiveDistance;
    if (std::isnan(active) || active < 0.0f) active = 0.0f;
    active = std::min(active, std::numeric_limits<float>::max());
    if (d < active && !settings.showControlMeshSubds) {
        const float step = active / float(bands);
        const float r = active - d;
        const float k = std::floor(r / step);
        if (!(k < float(bands))) {
            // Only d = 0 reaches past the innermost band: it is that band's inner edge.
            result.level = bands;
            result.blend = 1.0f;
        } else {
            result.level = int(k) + 1;
            result.blend = std::min(2.0f * (r - k * step) / step, 1.0f);
        }
    }
    if (settings.subdsLevelOverride > 0) {
        result.level = settings.subdsLevelOverride;
        result.blend = 1.0f;
    }
    result.level = std::clamp(result.level, 0, kMaxSubdivisionLevel);
    result.blend = std::clamp(result.blend, 0.0f, 1.0f);
    return result;
}

int deepestSubdivisionLevel(size_t controlTriangles) {
    int level = 0;
    while (level < kMaxSubdivisionLevel && controlTriangles <= (kMaxRefinedTriangles >> (2 * (level + 1))))
        ++level;
    return level;
}

int blendBucket(int level, float blend) {
    level = std::clamp(level, 0, kMaxSubdivisionLevel);
    return int(float(kBlendSteps[level]) * std::clamp(blend, 0.0f, 1.0f));
}

namespace {

// What the level depends on. The choice is repeated only when one of these changes: a console
// variable changed while the camera stands still takes effect too.
struct LevelInputs {
    float distance = std::numeric_limits<float>::quiet_NaN();  // never equal: the first update runs
    float activeDistance = 0.0f;
    int maxLevel = 0, levelOverride = 0;
    bool showControlMesh = false;

    LevelInputs() = default;
    LevelInputs(float d, const RenderSettings& s)
        : distance(d), activeDistance(s.subdsActiveDistance), maxLevel(s.subdsMaxLevel),
          levelOverride(s.subdsLevelOverride), showControlMesh(s.showControlMeshSubds) {}
    bool operator==(const LevelInputs& o) const {
        return distance == o.distance && activeDistance == o.activeDistance && maxLevel == o.maxLevel &&
               levelOverride == o.levelOverride && showControlMesh == o.showControlMesh;
    }
};

} // namespace

struct SubDsGeometry::ShapeState final : GeometryShapeState {
    explicit ShapeState(const Geometry* owner) : GeometryShapeState(owner) {}
    SubdivisionLevel current;
    LevelInputs inputs;               // of the last update
    IVertexBuffer* buffer = nullptr;  // the level buffer chosen by the last selectBatch
};

SubDsGeometry::SubDsGeometry(const std::string& name, IndexedFaceSetGeometry& controlMesh)
    : Geometry(name, true), controlMesh_(&controlMesh), scheme_(std::make_unique<ButterflyScheme>()) {
    kind_ = KIND_SUBDS;
    controlMesh_->addRef();
    bounds_ = controlMesh.boundingSphere();
    geometryFlags_ = controlMesh.geometryFlags() & 0xFFu;

    levels_.emplace_back();
    std::string why;
    if (controlMesh.mesh().isSkinned())
        why = "it is skinned";
    else if (!buildControlTable(controlMesh.mesh(), levels_[0], &why))
        levels_.clear();
    refinable_ = why.empty();
    deepestLevel_ = refinable_ ? deepestSubdivisionLevel(controlMesh.mesh().triangles.size()) : 0;
    if (!refinable_) {
        levels_.clear();
        logWrite("Warning: Subdivision surface " + name + " can't be refined (" + why +
                 "); its control mesh is drawn instead\n");
    }
}

SubDsGeometry::~SubDsGeometry() { controlMesh_->release(); }

const CornerTable* SubDsGeometry::level(int index) const {
    return index >= 0 && index < int(levels_.size()) ? &levels_[size_t(index)] : nullptr;
}

size_t SubDsGeometry::levelBufferCount(int level) const {
    return level >= 0 && level <= kMaxSubdivisionLevel ? buffers_[size_t(level)].size() : 0;
}

SubDsGeometry::ShapeState& SubDsGeometry::stateFor(Shape* shape) {
    std::unique_ptr<GeometryShapeState>& slot = shape ? shape->geometryState : unattached_;
    if (!slot || slot->owner != this) slot = std::make_unique<ShapeState>(this);
    return static_cast<ShapeState&>(*slot);
}

SubdivisionLevel SubDsGeometry::shapeLevel(Shape* shape) { return stateFor(shape).current; }

void SubDsGeometry::buildLevels(int level) {
    while (int(levels_.size()) <= level) levels_.push_back(subdivide(levels_.back(), *scheme_));
}

const void* SubDsGeometry::selectBatch(const GeometryDrawInfo& info) {
    ShapeState& state = stateFor(info.shape);
    const RenderContext* context = info.context;
    // Shadow maps draw the level chosen for the camera.
    if (refinable_ && context && context->settings && !context->shadowGeneration) {
        const LevelInputs inputs(info.distance, *context->settings);
        if (!(inputs == state.inputs)) {
            state.current = chooseSubdivisionLevel(*context->settings, info.distance);
            state.inputs = inputs;
            if (state.current.level > deepestLevel_) {
                if (!limitReported_)
                    logWrite("Warning: Subdivision surface " + name() + " has too many triangles for level " +
                             std::to_string(state.current.level) + "; refined to level " +
                             std::to_string(deepestLevel_) + " at most\n");
                limitReported_ = true;
                state.current = {deepestLevel_, 1.0f};
            }
            buildLevels(state.current.level);
        }
    }
    state.buffer = nullptr;
    if (state.current.level == 0) return controlMesh_->selectBatch(info);
    const uint32_t frame = context && context->settings ? context->settings->frameCounter : 0;
    state.buffer = levelBuffer(state.current.level, state.current.blend, frame, info.device);
    return state.buffer;
}

IVertexBuffer* SubDsGeometry::levelBuffer(int level, float blend, uint32_t frame, IRenderDevice* device) {
    if (!device) return nullptr;
    std::vector<LevelBuffer>& buffers = buffers_[size_t(level)];
    const int bucket = blendBucket(level, blend);
    LevelBuffer* chosen = nullptr;
    for (LevelBuffer& entry : buffers)
        if (entry.bucket == bucket) chosen = &entry;
    if (!chosen) {
        // A buffer no shape drew in this frame can take the new bucket; only shapes of one frame
        // at different blends need buffers side by side.
        for (LevelBuffer& entry : buffers)
            if (entry.frame != frame) chosen = &entry;
        if (!chosen) {
            const size_t bytes = levels_[size_t(level)].cornerCount() * size_t(kVertexBytes);
            IVertexBuffer* buffer = device->createVertexBuffer(bytes, BUFFER_DYNAMIC, nullptr);
            if (!buffer) {
                logWrite("Error: Subdivision surface " + name() + ": can't create the vertex buffer of level " +
                         std::to_string(level) + "\n");
                return nullptr;
            }
            buffers.push_back(LevelBuffer());
            chosen = &buffers.back();
            chosen->buffer.reset(buffer);
        }
        chosen->bucket = bucket;
        writeLevel(level, blend, *chosen->buffer);
    }
    chosen->frame = frame;
    return chosen->buffer.get();
}

void SubDsGeometry::writeLevel(int level, float blend, IVertexBuffer& buffer) {
    const CornerTable& table = levels_[size_t(level)];
    const size_t bytes = table.cornerCount() * size_t(kVertexBytes);
    auto* out = static_cast<uint8_t*>(buffer.lock(0, bytes, LOCK_DISCARD));
    const bool locked = out != nullptr;
    if (!locked) {
        scratch_.resize(bytes);
        out = scratch_.data();
    }
    for (size_t c = 0; c < table.cornerCount(); ++c) {
        const uint32_t v = table.V[c];
        const Vector3 p = table.smoothed[v] * blend + table.unsmoothed[v] * (1.0f - blend);
        const CornerAttributes& a = table.attributes[c];
        float vertex[11] = {p.x, p.y, p.z, a.normal[0], a.normal[1], a.normal[2], a.color[0], a.color[1], a.color[2],
                            a.texCoord[0], a.texCoord[1]};
        std::memcpy(out + c * size_t(kVertexBytes), vertex, sizeof vertex);
    }
    if (locked)
        buffer.unlock();
    else
        buffer.write(0, bytes, scratch_.data(), true);
}

void SubDsGeometry::draw(const GeometryDrawInfo& info) {
    ShapeState& state = stateFor(info.shape);
    if (state.current.level == 0 || !state.buffer) {
        controlMesh_->draw(info);
        return;
    }
    IRenderDevice* device = info.device;
    const auto& layouts = controlMesh_->layouts();
    if (!device || !info.stats || info.materialIndex < 0 || size_t(info.materialIndex) >= layouts.size()) return;
    if (!declaration_ || device_ != device) {
        const VertexElement elements[] = {{0, 0, VET_FLOAT3, VEU_POSITION, 0},
                                          {0, 12, VET_FLOAT3, VEU_NORMAL, 0},
                                          {0, 24, VET_FLOAT3, VEU_COLOR, 0},
                                          {0, 36, VET_FLOAT2, VEU_TEXCOORD, 0}};
        declaration_.reset(device->createVertexDeclaration(elements, 4));
        device_ = device;
        if (!declaration_) return;
    }
    device->setVertexBuffer(0, state.buffer);
    useVertexDeclaration(*device, declaration_.get());
    // The children of triangle t are 4^L t ... so each material's run of control triangles stays
    // one run on every level, drawn with that material alone.
    const MeshBatchLayout& run = layouts[size_t(info.materialIndex)];
    const uint32_t scale = levelScale(state.current.level);
    const int first = int(run.firstTriangle * 3 * scale), count = int(run.triangleCount * 3 * scale);
    device->draw(count, first, PRIM_TRIANGLES);
    countDraw(*info.stats, PRIM_TRIANGLES, count);
}

} // namespace talven
