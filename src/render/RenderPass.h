#pragma once
// A render of the scene tree from one camera: the main pass, and its sub-passes that draw shadow
// maps and texture maps. A pass culls the tree, gathers lights, files every visible shape's
// materials into a queue per pass-state row, sorts each queue by programs and geometry batch, and
// draws it binding only what changed.

#include "device/IRenderDevice.h"
#include "render/LightManager.h"
#include "render/PassState.h"
#include "render/RenderContext.h"
#include "scenegraph/Shape.h"
#include "shader/ShaderKey.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace talven {

class Material;
class Node;
class Shader;
class ShaderBuilder;
class RenderTargetPool;
struct MaterialRenderRecord;
class ShapeRenderData;

enum PassFlags : uint32_t {
    PASS_SHADOW_SUB_PASS = 0x01,
    PASS_LIGHTING = 0x02,
    PASS_TEXTURE_SUB_PASS = 0x04,
    PASS_TRANSPARENT_STEP = 0x08,
    PASS_SINGLE_LIST = 0x10,
    PASS_SHADOW_GENERATION = 0x20,
    PASS_DEPTH_SHADOW_MAP = 0x40,
    PASS_PARENT_DISTANCES = 0x80,
};

// One material of one shape in one row (and light group) of a queue.
struct RenderEntry {
    MaterialRenderRecord* record = nullptr;
    Shader* vertex = nullptr;
    Shader* fragment = nullptr;
    const void* batch = nullptr;
    ShaderKey key;
    uint8_t lightGroup = 255;  // 255: unlit
    uint8_t lod = 0;
};

// An entry as the queue holds it: the sort keys and what the draw loop reads, side by side, so
// sorting and drawing walk one array instead of hopping through records, shapes and materials.
struct QueuedDraw {
    float programOrder;  // where the draw's program pair comes: the pair with the nearest draw first
    float batchOrder;    // where its geometry batch comes among the pair's batches, likewise
    Shader* vertex;
    Shader* fragment;
    const void* batch;
    Material* material;
    uint64_t lights;  // which lights the draw sets (0 for none): equal sets draw one after another
    float distance;   // nearest first within equal programs, batch, material and lights
    RenderEntry* entry;
    ShapeRenderData* data;
    Geometry* geometry;
    // The shape's light group for the draw, copied: binding reads it from here instead of from the
    // shape's data, which the driver's traffic has pushed out of the cache by then.
    LightGroup lightGroup;
    bool lit;
    int materialIndex;
    uint8_t lod;
};

// A program pair, or a batch within one, with the nearest far distance of its draws.
struct DrawGroup {
    const Shader* vertex;
    const Shader* fragment;
    const void* batch;  // null for a program pair
    float order;
};

// Puts a queue row's draws in drawing order. Each draw comes in with its own far distance in both
// order fields; groups is scratch space.
void orderQueuedDraws(std::vector<QueuedDraw>& draws, std::vector<DrawGroup>& groups);

// Equal light sets give equal keys; unequal ones almost always differ, and when they do not, only
// the drawing order suffers.
uint64_t lightSetKey(const LightGroup& group);

struct MaterialRenderRecord {
    ShapeRenderData* owner = nullptr;
    Material* material = nullptr;
    int materialIndex = 0;
    int lod = 0;
    // A lit row uses one entry per light group, an unlit row the first.
    RenderEntry entries[ROW_COUNT][4];
};

// A reflection or depth-blend texture of one (shape, material) pair. It lives with the shape's
// render data, so it goes with the shape (or with a change of its materials) and a later shape
// never finds a stale one.
struct ShapeTextureMap {
    const Material* material = nullptr;
    bool depthBlend = false;
    std::unique_ptr<ITextureObject> texture;  // null when the device could not make it
};

// What the renderer keeps per shape: distances and material records per pass depth, the world
// matrix of the frame, the shape's light groups and its reflection and depth-blend textures.
class ShapeRenderData final : public ShapeRenderObject {
public:
    static constexpr int kDepths = 3;
    explicit ShapeRenderData(Shape* shapeValue) : shape(shapeValue) {}
    void refresh() override;
    std::vector<MaterialRenderRecord>& records(int depth);
    // Asks the cache for what building a queue row reads next: the row's entries and the lights.
    void prefetchForQueue(int depth, int row) const;

    float distance[kDepths];     // to the nearest point of the bounding sphere
    float farDistance[kDepths];  // to its farthest point
    Matrix4x4 world;
    Shape* shape;
    // The shape's geometry (which it keeps for its life) and render flags, kept up to date by the
    // traversal and by refresh: the queues read them from here instead of from the shape.
    Geometry* geometry = nullptr;
    uint32_t renderFlags = 0;
    std::vector<LightGroup> lightGroups;
    uint32_t managerStamp = 0;
    uint32_t frame = 0xFFFFFFFFu;
    bool transparent = false;
    std::vector<ShapeTextureMap> textureMaps;
    // The texture of a material, or null.
    ITextureObject* textureMap(const Material* material, bool depthBlend) const;

private:
    std::vector<MaterialRenderRecord> records_[kDepths];
    bool recordsBuilt_[kDepths] = {};
    friend class RenderPass;
};

// The programs generated for every key seen; a key maps to one pair for the process.
class ShaderMap {
public:
    void setBuilder(ShaderBuilder* builder) { builder_ = builder; }
    std::pair<Shader*, Shader*> find(const ShaderKey& key);
    size_t size() const { return map_.size(); }

private:
    struct Hash {
        size_t operator()(const ShaderKey& key) const {
            uint64_t h = 1469598103934665603ull;
            for (uint32_t w : key.words) h = (h ^ w) * 1099511628211ull;
            return size_t(h);
        }
    };
    ShaderBuilder* builder_ = nullptr;
    std::unordered_map<ShaderKey, std::pair<Shader*, Shader*>, Hash> map_;
};

// The shadow-map texture formats the device allows, decided once.
struct ShadowFormats {
    int depthFormat = 0;  // directional and spot maps
    int pointFormat = 0;  // cube maps of point lights
};

// What a frame shares between its passes.
struct FrameShared {
    RenderSettings* settings = nullptr;
    PassState rows[ROW_COUNT];
    ShadowFormats shadowFormats;
    ShaderMap shaders;
    RenderTargetPool* pool = nullptr;
    int currentDepth = 0;
};

class RenderPass {
public:
    RenderPass(uint32_t flags, unsigned depth, FrameShared* shared, RenderPass* parent);
    ~RenderPass();

    void render(Node* root);

    uint32_t flags;
    unsigned depth;
    RenderContext context;
    LightManager* lightManager() const { return lights_.get(); }
    RenderPass* shadowSubPass() const { return shadowPass_.get(); }
    RenderPass* textureSubPass() const { return texturePass_.get(); }
    Shape* excludedShape = nullptr;
    uint32_t objectMask = 0xFFFFFFFFu;
private:
    // One row from the opaque or transparent list: built, sorted and drawn with the row's state;
    // an empty queue only clears (when clearing is asked for).
    void drawRow(int row, bool transparentList, bool clear);
    void buildQueue(int row, bool transparentList);
    void sortQueue();
    void normalRender();
    void shadowGenRender();
    void lightTraversal(Node* node);
    void shapeTraversal(Node* node, bool castersOnly, const Vector3& cameraPosition);
    void addShape(Shape& shape, float distance, float radius);
    void renderQueue();
    void applyRow(const PassState& row, bool clear);
    void restoreRow(const PassState& row);
    void makeShadowMaps();
    void setLightCamera(LightRecord& record, int face, int size);
    void transparentStep();
    ShapeRenderData& renderData(Shape& shape);
    // Reflection and depth-blend maps (TextureMaps.cpp).
    void renderTextureMaps();
    bool renderReflection(ShapeRenderData& data, const Material& material, ITextureObject& texture);
    void renderDepthBlendMaps(ShapeRenderData& data);
    bool renderDepthBlendMap(ShapeRenderData& data, const Material& material, ITextureObject& texture);
    ITextureObject* createTextureMap(ShapeRenderData& data, const Material& material, bool depthBlend);
    // Makes the pool target with the texture current at the texture's size; null when unusable.
    IRenderTexture* bindTextureTarget(ITextureObject& texture);
    // Points the texture sub-pass and the device at a camera for drawing into a texture.
    void aimTexturePass(IRenderTexture* target, const ITextureObject& texture, const Matrix4x4& cameraWorld,
                        const Matrix4x4& projection, bool mirrored);

    FrameShared* shared_;
    RenderPass* parent_;
    Node* root_ = nullptr;
    bool shadowMapsDone_ = false;
    bool textureRowDone_ = false;
    std::vector<ShapeRenderData*> opaque_, transparent_;
    uint32_t opaqueRows_ = 0, transparentRows_ = 0;  // rows the listed shapes' materials draw in
    // Reflective (shape, material index) pairs, each once.
    std::vector<std::pair<ShapeRenderData*, int>> textured_;
    std::vector<QueuedDraw> queue_;
    std::vector<DrawGroup> drawGroups_;  // kept between frames so sorting allocates nothing
    std::unique_ptr<RenderPass> shadowPass_, texturePass_;
    std::unique_ptr<LightManager> lights_;
};

// The context of the pass whose render listeners are being called; null outside such a call.
RenderContext* renderListenerContext();

} // namespace talven
