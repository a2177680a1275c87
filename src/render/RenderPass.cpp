#include "render/RenderPass.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "device/IRenderDevice.h"
#include "render/Material.h"
#include "render/RenderTargetPool.h"
#include "resource/Texture.h"
#include "scenegraph/Camera.h"
#include "scenegraph/LightSource.h"
#include "scenegraph/Node.h"
#include "scenegraph/Shape.h"
#include "shader/Shader.h"
#include "shader/ShaderBuilder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace talven {

// A shape's render flags go into its shader keys as they are; the builder reads them by its own names.
static_assert(uint32_t(SHAPE_SKINNED) == SHADER_RENDER_SKINNED &&
                  uint32_t(SHAPE_VERTEX_COLORS) == SHADER_RENDER_VERTEX_COLORS,
              "the shader key's render bits are the shape's render flags");

namespace {

bool isScenegraphNode(const Node* node) { return node->getTypeFlags() & kScenegraphNodeBit; }
bool isShape(const Node* node) { return node->getTypeFlags() & kShapeBit; }
bool isLight(const Node* node) { return node->getTypeFlags() & kLightSourceBit; }
bool isLod(const Node* node) { return node->getTypeFlags() & kLODTransformGroupBit; }

RenderContext* listenerContext = nullptr;

void callRenderListeners(ScenegraphNode& node, RenderContext& context) {
    // A listener may remove itself while it runs, so the walk goes over a copy. Nodes keep one or two
    // (an animated geometry, a cell grid): those are copied onto the stack, since this runs for
    // every visible node in every frame and must not allocate.
    const size_t count = node.renderListeners.size();
    if (count == 0) return;
    constexpr size_t kOnStack = 8;
    ActionListener* onStack[kOnStack];
    std::vector<ActionListener*> onHeap;
    ActionListener* const* listeners = onStack;
    if (count <= kOnStack) {
        std::copy(node.renderListeners.begin(), node.renderListeners.end(), onStack);
    } else {
        onHeap = node.renderListeners;
        listeners = onHeap.data();
    }
    RenderContext* outer = listenerContext;
    listenerContext = &context;
    for (size_t i = 0; i < count; ++i) listeners[i]->actionPerformed(&node, renderActionId(), 0, 0);
    listenerContext = outer;
}

// Children a traversal visits: visible scene-graph nodes in order, a LOD group only its chosen one.
template <typename Visit>
void visitChildren(Node* node, const Vector3& cameraPosition, Visit&& visit) {
    if (isLod(node)) {
        Node* child = static_cast<LODTransformGroup*>(node)->selectChild(cameraPosition);
        if (child && isScenegraphNode(child) && static_cast<ScenegraphNode*>(child)->visibility) visit(child);
        return;
    }
    for (int i = 0; i < node->getNumChildren(); ++i) {
        Node* child = node->getChildAt(i);
        if (child && isScenegraphNode(child) && static_cast<ScenegraphNode*>(child)->visibility) visit(child);
    }
}

Matrix4x4 lookFrom(const Vector3& eye, const Vector3& forward, const Vector3& upHint) {
    const Vector3 back = normalize(-forward);
    Vector3 right = cross(upHint, back);
    if (lengthSquared(right) < 1e-12f) right = cross(Vector3{0, 0, 1}, back);
    right = normalize(right);
    const Vector3 up = cross(back, right);
    Matrix4x4 m;
    setRow(m, 0, right);
    setRow(m, 1, up);
    setRow(m, 2, back);
    setRow(m, 3, eye);
    return m;
}

// The texture-space bias of shadow lookups: clip space -1..1 to 0..1 on x, y and z.
Matrix4x4 shadowBias() {
    Matrix4x4 m;
    m.at(0, 0) = m.at(1, 1) = m.at(2, 2) = 0.5f;
    m.at(3, 0) = m.at(3, 1) = m.at(3, 2) = 0.5f;
    return m;
}

// Adds the time of a scope to a counter.
class ScopeTimer {
public:
    explicit ScopeTimer(uint64_t& counter) : counter_(counter), start_(std::chrono::steady_clock::now()) {}
    ~ScopeTimer() {
        counter_ += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
    }

private:
    uint64_t& counter_;
    std::chrono::steady_clock::time_point start_;
};

// The queue loops touch a few objects per shape (its render data, records, lights) that lie all
// over the heap and that the rasteriser's traffic has pushed out of the cache since the last
// frame: asking for them some items ahead overlaps the waits instead of paying them in turn.
// Building a row takes a fraction of a microsecond per item, so its requests go further ahead; a
// draw takes microseconds in the driver, whose own traffic would push lines asked for much earlier
// out again.
constexpr size_t kPrefetchDistance = 8;
constexpr size_t kDrawPrefetchDistance = 2;

void prefetchLines(const void* first, size_t bytes) {
    const auto* p = static_cast<const char*>(first);
    for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(p + offset);
}

void prefetchDraw(const QueuedDraw& draw) { prefetchLines(draw.data, sizeof(ShapeRenderData)); }

} // namespace

RenderContext* renderListenerContext() { return listenerContext; }

void ShapeRenderData::refresh() {
    for (int d = 0; d < kDepths; ++d) {
        records_[d].clear();
        recordsBuilt_[d] = false;
        distance[d] = farDistance[d] = std::numeric_limits<float>::quiet_NaN();
    }
    textureMaps.clear();
    managerStamp = 0;
    frame = 0xFFFFFFFFu;
    // Flags change through here, also from render listeners in the middle of a frame.
    geometry = shape->geometry();
    renderFlags = shape->renderFlags();
}

std::vector<MaterialRenderRecord>& ShapeRenderData::records(int depth) {
    std::vector<MaterialRenderRecord>& list = records_[depth];
    if (!recordsBuilt_[depth]) {
        const std::vector<Material*>& materials = shape->materials();
        list.assign(materials.size(), MaterialRenderRecord());
        for (size_t i = 0; i < materials.size(); ++i) {
            list[i].owner = this;
            list[i].material = materials[i];
            list[i].materialIndex = int(i);
            for (auto& row : list[i].entries)
                for (RenderEntry& entry : row) entry.record = &list[i];
        }
        recordsBuilt_[depth] = true;
    }
    return list;
}

void ShapeRenderData::prefetchForQueue(int depth, int row) const {
    for (const MaterialRenderRecord& record : records_[depth]) {
        __builtin_prefetch(&record);
        prefetchLines(record.entries[row], sizeof record.entries[row]);
    }
    if (!lightGroups.empty()) __builtin_prefetch(lightGroups.data());
}

std::pair<Shader*, Shader*> ShaderMap::find(const ShaderKey& key) {
    auto it = map_.find(key);
    if (it != map_.end()) return it->second;
    // Failures are remembered too: the builder has logged them, and asking every frame again
    // would rebuild the same broken source each time.
    const std::pair<Shader*, Shader*> programs = builder_ ? builder_->build(key) : std::pair<Shader*, Shader*>();
    map_.emplace(key, programs);
    return programs;
}

RenderPass::RenderPass(uint32_t flagsValue, unsigned depthValue, FrameShared* shared, RenderPass* parent)
    : flags(flagsValue), depth(depthValue), shared_(shared), parent_(parent) {
    if (depth == 0) flags &= ~uint32_t(PASS_PARENT_DISTANCES);
    if (depth > 1) flags &= ~uint32_t(PASS_SHADOW_SUB_PASS | PASS_TEXTURE_SUB_PASS);
    context.settings = shared->settings;
    context.shadowGeneration = (flags & PASS_SHADOW_GENERATION) != 0;
    if (flags & PASS_LIGHTING) lights_ = std::make_unique<LightManager>();
    if (flags & PASS_SHADOW_SUB_PASS)
        shadowPass_ = std::make_unique<RenderPass>(PASS_SINGLE_LIST | PASS_SHADOW_GENERATION | PASS_PARENT_DISTANCES,
                                                   depth + 1, shared, this);
    if (flags & PASS_TEXTURE_SUB_PASS)
        texturePass_ = std::make_unique<RenderPass>(PASS_LIGHTING | PASS_SINGLE_LIST, depth + 1, shared, this);
}

RenderPass::~RenderPass() = default;

ShapeRenderData& RenderPass::renderData(Shape& shape) {
    if (!shape.renderObject) {
        auto data = std::make_unique<ShapeRenderData>(&shape);
        data->refresh();
        shape.renderObject = std::move(data);
    }
    return static_cast<ShapeRenderData&>(*shape.renderObject);
}

void RenderPass::render(Node* root) {
    root_ = root;
    const int callerDepth = shared_->currentDepth;
    shared_->currentDepth = int(depth);
    if (flags & PASS_SHADOW_GENERATION)
        shadowGenRender();
    else
        normalRender();
    shared_->currentDepth = callerDepth;
}

void RenderPass::lightTraversal(Node* node) {
    RenderSettings& settings = *shared_->settings;
    if (!isScenegraphNode(node) || !isRawTransformGroup(node)) return;
    // A leaf that is no light has nothing to give this walk: its bounds and frustum test are skipped.
    if (!isLight(node) && node->getNumChildren() == 0) return;
    auto* group = static_cast<RawTransformGroup*>(node);
    const BoundingSphere& bounds = group->getWorldBounds(BOUNDS_LIGHT);
    const float distance = length(bounds.center - context.cameraPosition);
    if (!group->cullOverride && !settings.globalCullOverride) {
        if (!bounds.intersectsFrustum(context.frustum.planes) || distance - bounds.radius >= settings.globalClipDistance)
            return;
    }
    if (isLight(node)) {
        auto* light = static_cast<LightSource*>(node);
        if (light->lightFlags & LIGHT_CONTRIBUTES) {
            LightRecord& record = lightRecordOf(*light);
            record.distance = length(row(light->getWorldMatrix(), 3) - context.cameraPosition);
            record.world = light->getWorldMatrix();
            lights_->lights.push_back(&record);
            if ((light->lightFlags & LIGHT_CASTS_SHADOW_MAP) && settings.shadowQuality != 0.0f)
                lights_->shadowLights.push_back(&record);
            if (depth == 0 && settings.debugWants(DEBUG_DRAW_LIGHTS))
                addLightGizmo(settings.debugQueue, *light, record.world);
            callRenderListeners(*light, context);
        }
    }
    visitChildren(node, context.cameraPosition, [&](Node* child) { lightTraversal(child); });
}

void RenderPass::shapeTraversal(Node* node, bool castersOnly, const Vector3& cameraPosition) {
    RenderSettings& settings = *shared_->settings;
    if (!isRawTransformGroup(node)) return;
    auto* group = static_cast<RawTransformGroup*>(node);
    if ((group->objectMask & objectMask) == 0) return;
    Vector3 from = cameraPosition;
    ShapeRenderData* data = nullptr;
    if (isShape(node) && static_cast<Shape*>(node)->renderObject) {
        data = static_cast<ShapeRenderData*>(static_cast<Shape*>(node)->renderObject.get());
        if ((flags & PASS_PARENT_DISTANCES) && parent_ && data->frame == settings.frameCounter)
            from = parent_->context.cameraPosition;
    }
    const BoundingSphere& bounds = group->getWorldBounds(BOUNDS_GEOMETRY);
    const float distance = length(bounds.center - from) - bounds.radius;
    if (!group->cullOverride && !settings.globalCullOverride) {
        if (!bounds.intersectsFrustum(context.frustum.planes) || distance >= settings.globalClipDistance) return;
    }
    if (depth == 0 && settings.debugWants(DEBUG_DRAW_BOUNDS))
        settings.debugQueue.addSphere(bounds.center, bounds.radius, kDebugBoundsColor);
    if (isShape(node)) {
        auto* shape = static_cast<Shape*>(node);
        if (!(shape->renderFlags() & SHAPE_NON_RENDERABLE) &&
            distance < settings.viewDistanceCoeff * shape->clipDistance) {
            ++settings.stats.objects;
            if (!castersOnly || (shape->renderFlags() & SHAPE_CASTS_SHADOWS)) {
                addShape(*shape, distance, bounds.radius);
                callRenderListeners(*shape, context);
            }
        }
    } else {
        callRenderListeners(*group, context);
    }
    visitChildren(node, cameraPosition, [&](Node* child) { shapeTraversal(child, castersOnly, cameraPosition); });
}

void RenderPass::addShape(Shape& shape, float distance, float radius) {
    if (&shape == excludedShape) return;
    RenderSettings& settings = *shared_->settings;
    bool transparent = false;
    uint32_t rows = 0;
    for (const Material* material : shape.materials()) {
        if (!material) continue;
        if (material->isTransparent()) transparent = true;
        rows |= material->rowMask();
    }
    if (transparent && !(flags & (PASS_TRANSPARENT_STEP | PASS_SINGLE_LIST))) return;
    ShapeRenderData& data = renderData(shape);
    data.transparent = transparent;
    // Precipitation builds its drops in world coordinates around the camera: the shape holding it
    // may sit anywhere without moving the weather.
    Geometry* geometry = shape.geometry();
    data.geometry = geometry;
    data.renderFlags = shape.renderFlags();
    data.world = geometry && geometry->kind() == Geometry::KIND_PRECIPITATION ? Matrix4x4::identity()
                                                                               : shape.getWorldMatrix();
    std::vector<MaterialRenderRecord>& records = data.records(int(depth));
    if (!(data.distance[depth] == distance)) {
        data.distance[depth] = distance;
        for (MaterialRenderRecord& record : records)
            if (record.material) record.lod = std::clamp(record.material->selectLod(distance, &shape), 0, Material::kLodLevels - 1);
    }
    if (lights_ && data.managerStamp != lights_->stamp && data.frame != settings.frameCounter) {
        assignLights(lights_->lights, shape, distance, settings.shadowQuality, data.lightGroups);
        data.managerStamp = lights_->stamp;
    }
    data.farDistance[depth] = distance + 2.0f * radius;
    data.frame = settings.frameCounter;
    // After the light assignment: the sub-pass must not take this frame's assignment.
    if (flags & PASS_TEXTURE_SUB_PASS) renderDepthBlendMaps(data);
    if (transparent && !(flags & PASS_SINGLE_LIST)) {
        transparent_.push_back(&data);
        transparentRows_ |= rows;
    } else {
        opaque_.push_back(&data);
        opaqueRows_ |= rows;
    }
    if (flags & PASS_TEXTURE_SUB_PASS) {
        // Each planar reflective material once, however often the shape lists it.
        const std::vector<Material*>& materials = shape.materials();
        for (size_t i = 0; i < materials.size(); ++i) {
            const Material* material = materials[i];
            if (!material || !material->description().reflectionMap || material->description().reflectionCube) continue;
            if (std::find(materials.begin(), materials.begin() + std::ptrdiff_t(i), material) !=
                materials.begin() + std::ptrdiff_t(i))
                continue;
            textured_.emplace_back(&data, int(i));
        }
    }
}

uint64_t lightSetKey(const LightGroup& group) {
    uint64_t key = 0;
    for (const LightSource* light : group.lights)
        key = (key ^ uint64_t(reinterpret_cast<uintptr_t>(light))) * 0x9E3779B97F4A7C15ull;
    return key;
}

void RenderPass::buildQueue(int rowIndex, bool transparentList) {
    RenderSettings& settings = *shared_->settings;
    ScopeTimer timer(settings.stats.queueNs);
    const PassState& row = shared_->rows[rowIndex];
    const std::vector<ShapeRenderData*>& list = transparentList ? transparent_ : opaque_;
    queue_.clear();
    for (size_t index = 0; index < list.size(); ++index) {
        ShapeRenderData* data = list[index];
        if (index + 2 * kPrefetchDistance < list.size()) prefetchLines(list[index + 2 * kPrefetchDistance], sizeof(ShapeRenderData));
        if (index + kPrefetchDistance < list.size()) list[index + kPrefetchDistance]->prefetchForQueue(int(depth), rowIndex);
        const int groupCount = int(data->lightGroups.size());
        if (row.lightingMode == ROW_LIGHTS_REQUIRED && groupCount == 0) continue;
        const bool lit = row.lightingMode != ROW_UNLIT && groupCount > 0;
        int first = 0, last = 1;  // group range, or the one unlit entry
        if (lit) {
            if (row.groupSelection == 0) last = 1;
            else if (row.groupSelection == 1) first = 1, last = groupCount;
            else last = groupCount;
            last = std::min(last, 4);
            if (first >= last) continue;
        }
        // ShaderKey::make keeps the low five render flags, those a program depends on.
        const uint32_t renderFlags = data->renderFlags;
        Geometry* geometry = data->geometry;
        // Blended draws keep the order they had; a distance that is not a number sorts last.
        const float distance = data->distance[depth];
        const float order = transparentList ? 0.0f : std::isnan(distance) ? std::numeric_limits<float>::infinity() : distance;
        const float farDistance = data->farDistance[depth];
        const float farOrder =
            transparentList ? 0.0f : std::isnan(farDistance) ? std::numeric_limits<float>::infinity() : farDistance;
        for (MaterialRenderRecord& record : data->records(int(depth))) {
            if (!record.material) continue;
            const uint32_t variant = record.material->variant(rowIndex, record.lod);
            if (variant == 0) continue;
            GeometryDrawInfo info;
            info.distance = data->distance[depth];
            info.materialIndex = record.materialIndex;
            info.context = &context;
            info.device = settings.device;
            info.stats = &settings.stats;
            info.shape = data->shape;
            const void* batch = geometry ? geometry->selectBatch(info) : nullptr;
            for (int group = first; group < last; ++group) {
                RenderEntry& entry = record.entries[rowIndex][lit ? group : 0];
                entry.batch = batch;
                entry.lightGroup = lit ? uint8_t(group) : uint8_t(255);
                entry.lod = uint8_t(record.lod);
                const uint32_t lightCode = lit ? data->lightGroups[size_t(group)].lightCode : 0;
                const ShaderKey key = ShaderKey::make(variant, renderFlags, lightCode, settings.fogMode,
                                                      settings.volumeFogMode, settings.depthBlendMapRendering);
                // The map is asked every time and the entry only written: its few nodes stay in the
                // cache, while reading an entry back (one per shape, all over the heap) waits for
                // memory.
                const auto programs = shared_->shaders.find(key);
                entry.vertex = programs.first;
                entry.fragment = programs.second;
                entry.key = key;
                const uint64_t lights = lit && !transparentList ? lightSetKey(data->lightGroups[size_t(group)]) : 0;
                queue_.push_back({farOrder, farOrder, programs.first, programs.second, batch, record.material, lights,
                                  order, &entry, data, geometry, lit ? data->lightGroups[size_t(group)] : LightGroup(),
                                  lit, record.materialIndex, uint8_t(record.lod)});
            }
        }
    }
}

void RenderPass::sortQueue() {
    ScopeTimer timer(shared_->settings->stats.queueNs);
    orderQueuedDraws(queue_, drawGroups_);
}

void orderQueuedDraws(std::vector<QueuedDraw>& draws, std::vector<DrawGroup>& groups) {
    // Which program pair comes first, and which batch within a pair, is free: the one whose draws
    // lie nearest goes first, ranked by the farthest point of its nearest shape. Then a large shape
    // behind everything (a ground, a floor) is drawn after what stands on it, its hidden points are
    // never shaded, and the frame's cost no longer depends on the addresses programs and batches
    // happen to have.
    groups.clear();
    auto rank = [&groups](const QueuedDraw& queued, const void* batch) -> DrawGroup& {
        for (DrawGroup& group : groups)
            if (group.vertex == queued.vertex && group.fragment == queued.fragment && group.batch == batch) return group;
        groups.push_back({queued.vertex, queued.fragment, batch, std::numeric_limits<float>::infinity()});
        return groups.back();
    };
    for (const QueuedDraw& queued : draws) {
        for (const void* batch : {static_cast<const void*>(nullptr), queued.batch}) {
            DrawGroup& group = rank(queued, batch);
            group.order = std::min(group.order, queued.programOrder);
        }
    }
    for (QueuedDraw& queued : draws) {
        queued.batchOrder = rank(queued, queued.batch).order;
        queued.programOrder = rank(queued, nullptr).order;
    }
    std::sort(draws.begin(), draws.end(), [](const QueuedDraw& a, const QueuedDraw& b) {
        if (a.programOrder != b.programOrder) return a.programOrder < b.programOrder;
        if (a.vertex != b.vertex) return std::less<const void*>()(a.vertex, b.vertex);
        if (a.fragment != b.fragment) return std::less<const void*>()(a.fragment, b.fragment);
        if (a.batchOrder != b.batchOrder) return a.batchOrder < b.batchOrder;
        if (a.batch != b.batch) return std::less<const void*>()(a.batch, b.batch);
        // Equal programs and batch: keep each material's entries together, so it is bound once.
        if (a.material != b.material) return std::less<const void*>()(a.material, b.material);
        // Then by lights: a change of lights rewrites the fragment program's parameters, which the
        // driver then copies whole, with its fragment state, for the next draw.
        if (a.lights != b.lights) return a.lights < b.lights;
        // Then nearest first: what is drawn later fails the depth test where it is hidden, and
        // hidden points cost no shading.
        return a.distance < b.distance;
    });
}

void RenderPass::applyRow(const PassState& row, bool clear) {
    IRenderDevice* device = shared_->settings->device;
    if (clear && row.clearMask != 0) device->clear(row.clearMask, row.clearColor, row.clearDepth, row.clearStencil);
    device->setColorMask(row.colorMask[0], row.colorMask[1], row.colorMask[2], row.colorMask[3]);
    if (row.depthWrite)
        device->enableDepthWrite();
    else
        device->disableDepthWrite();
    if (row.depthFunction == CMP_ALWAYS) {
        device->disableDepthTest();
    } else {
        device->enableDepthTest();
        device->setDepthFunc(row.depthFunction);
    }
    if (row.blending)
        device->setBlendFunc(row.sourceFactor, row.destinationFactor);
    else
        device->setBlendFunc(BLEND_ONE, BLEND_ZERO);
    device->setCullMode(row.cullMode);
    if (row.fillMode != FILL_SOLID) device->setFillMode(row.fillMode);
}

void RenderPass::restoreRow(const PassState& row) {
    IRenderDevice* device = shared_->settings->device;
    device->setColorMask(true, true, true, true);
    device->setAlphaTest(CMP_ALWAYS, 0.0f);
    if (row.fillMode != FILL_SOLID) device->setFillMode(FILL_SOLID);
}

void RenderPass::renderQueue() {
    RenderSettings& settings = *shared_->settings;
    ScopeTimer timer(settings.stats.submitNs);
    IRenderDevice* device = settings.device;
    const void* currentBatch = nullptr;
    Shader* currentVertex = nullptr;
    Shader* currentFragment = nullptr;
    Material* currentMaterial = nullptr;
    MaterialBindParameters current;
    bool materialBound = false;
    int blendMatricesIndex = -1;
    const QueuedDraw* lightsFrom = nullptr;  // the draw whose lights the programs' parameters hold
    for (size_t index = 0; index < queue_.size(); ++index) {
        const QueuedDraw& queued = queue_[index];
        if (index + kDrawPrefetchDistance < queue_.size()) prefetchDraw(queue_[index + kDrawPrefetchDistance]);
        ShapeRenderData& data = *queued.data;
        if (queued.batch != currentBatch) {
            currentBatch = queued.batch;
            ++settings.stats.batchBinds;
        }
        bool programChanged = false;
        if (queued.vertex != currentVertex) {
            currentVertex = queued.vertex;
            programChanged = true;
            blendMatricesIndex = currentVertex ? currentVertex->blendMatricesIndex() : -1;
        }
        if (queued.fragment != currentFragment) {
            currentFragment = queued.fragment;
            programChanged = true;
        }
        if (programChanged) ++settings.stats.programBinds;
        MaterialBindParameters parameters;
        parameters.lod = queued.lod;
        parameters.context = &context;
        parameters.lightGroup = queued.lit ? &queued.lightGroup : nullptr;
        parameters.vertex = queued.vertex;
        parameters.fragment = queued.fragment;
        parameters.key = &queued.entry->key;
        bool rebound = false;
        if (programChanged || queued.material != currentMaterial || !materialBound) {
            rebound = true;
            if (currentMaterial && materialBound) currentMaterial->unbind(current);
            currentMaterial = queued.material;
            materialBound = currentMaterial->bind(parameters, true);
            if (materialBound) {
                ++settings.stats.materialBinds;
                ++settings.stats.materials;
            }
        }
        // Shapes next to each other in the queue mostly share their lights: their parameters stay.
        parameters.lightsUnchanged = !rebound && queued.lit && lightsFrom && lightsFrom->lit &&
                                     std::equal(std::begin(queued.lightGroup.lights), std::end(queued.lightGroup.lights),
                                                lightsFrom->lightGroup.lights);
        current = parameters;
        if (!materialBound) continue;  // no programs for this key: nothing can be drawn with it
        lightsFrom = &queued;
        context.world = data.world;
        Shape& shape = *data.shape;
        if (blendMatricesIndex >= 0 && (shape.renderFlags() & SHAPE_SKINNED)) {
            const size_t bones = shape.skinBindNodes().size();
            for (size_t bone = 0; bone < bones; ++bone)
                device->setParameterRows(PROGRAM_VERTEX, blendMatricesIndex + int(bone) * 3,
                                         transpose(shape.skinningMatrix(bone)), 3);
        }
        queued.material->setObjectParameters(shape, parameters);
        if (queued.geometry) {
            GeometryDrawInfo info;
            info.distance = data.distance[depth];
            info.materialIndex = queued.materialIndex;
            info.context = &context;
            info.device = device;
            info.stats = &settings.stats;
            info.shape = &shape;
            queued.geometry->draw(info);
        }
    }
    if (!queue_.empty()) {
        device->clearVertexDeclaration();
        device->setVertexBuffer(0, nullptr);
        device->unbindVertexProgram();
        device->unbindFragmentProgram();
        if (currentMaterial && materialBound) currentMaterial->unbind(current);
    }
}

void RenderPass::drawRow(int rowIndex, bool transparentList, bool clear) {
    const PassState& row = shared_->rows[rowIndex];
    // A row none of the listed shapes' materials draws in is not walked at all.
    if ((transparentList ? transparentRows_ : opaqueRows_) & (1u << rowIndex))
        buildQueue(rowIndex, transparentList);
    else
        queue_.clear();
    if (!queue_.empty()) {
        sortQueue();
        applyRow(row, clear);
        renderQueue();
        restoreRow(row);
    } else if (clear && row.clearMask != 0) {
        shared_->settings->device->clear(row.clearMask, row.clearColor, row.clearDepth, row.clearStencil);
    }
    queue_.clear();
}

void RenderPass::normalRender() {
    RenderSettings& settings = *shared_->settings;
    {
        ScopeTimer timer(settings.stats.cullNs);
        if (lights_) lightTraversal(root_);
        if (lights_) {
            lights_->sortLights();
            if (depth == 0) settings.stats.lights = uint32_t(lights_->lights.size());
        }
        shapeTraversal(root_, false, context.cameraPosition);
    }
    PassState* rows = shared_->rows;
    for (int c = 0; c < 4; ++c) rows[ROW_BASE].clearColor[c] = settings.backgroundColor[c];
    rows[ROW_BASE].fillMode = settings.wireframe ? FILL_LINES : FILL_SOLID;
    shadowMapsDone_ = false;
    textureRowDone_ = false;
    for (int rowIndex = 0; rowIndex < ROW_COUNT; ++rowIndex) {
        const PassState& row = rows[rowIndex];
        switch (row.kind) {
        case ROW_KIND_QUEUE:
            // Row 0 is for the transparent step only; a depth-blend render writes one value per
            // point, which the additive row would sum.
            if (rowIndex == ROW_DEPTH_ONLY || (rowIndex == ROW_EXTRA_LIGHTS && settings.depthBlendMapRendering)) break;
            drawRow(rowIndex, false, true);
            break;
        case ROW_KIND_SHADOW_MAPS:
            if (settings.shadowsEnabled && (flags & PASS_SHADOW_SUB_PASS) && (flags & PASS_LIGHTING) &&
                !shadowMapsDone_) {
                makeShadowMaps();
                shadowMapsDone_ = true;
            }
            break;
        case ROW_KIND_TEXTURE_MAPS: textureRowDone_ = true; break;
        case ROW_KIND_SCENE_COPY:
            if (flags & PASS_TRANSPARENT_STEP) transparentStep();
            break;
        default: break;
        }
        if (rowIndex == ROW_TEXTURE_MAPS && (flags & PASS_TEXTURE_SUB_PASS)) renderTextureMaps();
    }
    if (lights_) lights_->clear();
    opaque_.clear();
    transparent_.clear();
    opaqueRows_ = transparentRows_ = 0;
    textured_.clear();
}

void RenderPass::shadowGenRender() {
    RenderSettings& settings = *shared_->settings;
    const Vector3 from = parent_ ? parent_->context.cameraPosition : context.cameraPosition;
    {
        ScopeTimer timer(settings.stats.cullNs);
        shapeTraversal(root_, true, from);
    }
    drawRow((flags & PASS_DEPTH_SHADOW_MAP) ? ROW_SHADOW_DEPTH : ROW_SHADOW_DISTANCE, false, true);
    ++settings.stats.shadowMapRenders;
    opaque_.clear();
    transparent_.clear();
    opaqueRows_ = transparentRows_ = 0;
    textured_.clear();
}

void RenderPass::setLightCamera(LightRecord& record, int face, int size) {
    const LightSource& light = *record.light;
    const Matrix4x4& world = record.world;
    const Vector3 position = row(world, 3);
    Matrix4x4 cameraWorld, projection;
    context.inversePointLightRange = 0.0f;
    if (light.lightType == LIGHT_POINT) {
        // The cube-map face directions and ups of the graphics API.
        static const Vector3 kForward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        static const Vector3 kUp[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
        cameraWorld = lookFrom(position, kForward[face], kUp[face]);
        projection = perspective(90.0f, 1.0f, 0.1f, light.range);
        context.inversePointLightRange = light.range != 0.0f ? 1.0f / light.range : 0.0f;
    } else if (light.lightType == LIGHT_SPOT) {
        cameraWorld = lookFrom(position, -normalize(row(world, 2)), normalize(row(world, 1)));
        projection = perspective(light.coneAngle, 1.0f, 0.1f, light.range);
    } else {
        // A sphere in front of the main camera holds what casts and receives shadows; the light
        // looks at its centre from far enough behind.
        const RenderContext& main = parent_->context;
        const float radius = light.shadowFarDistance * 0.5f;
        const Vector3 viewAxis = -normalize(main.cameraZ);
        const Vector3 centre = main.cameraPosition + viewAxis * (light.shadowFarDistance * light.shadowTextureOffset);
        const Vector3 direction = -normalize(row(world, 2));
        Vector3 up = normalize(main.cameraUp);
        if (lengthSquared(cross(up, direction)) < 1e-6f) up = normalize(main.cameraZ);
        Vector3 eye = centre - direction * light.shadowExtrusionDistance;
        // Whole texel steps keep the map from shimmering while the camera moves.
        const float step = light.shadowFarDistance / float(std::max(size, 1));
        if (step > 0.0f) eye = {std::floor(eye.x / step) * step, std::floor(eye.y / step) * step, std::floor(eye.z / step) * step};
        cameraWorld = lookFrom(eye, direction, up);
        Matrix4x4 view;
        inverseAffine(cameraWorld, &view);
        const Vector3 c = transformPoint(centre, view);
        projection = orthographic(c.x - radius, c.x + radius, c.y - radius, c.y + radius, 0.1f, 300.0f);
    }
    context.setCamera(cameraWorld, projection);
    context.width = context.height = size;
    if (light.lightType != LIGHT_POINT) record.shadowMatrix = context.viewProjection * shadowBias();
    IRenderDevice* device = shared_->settings->device;
    device->setViewport(0, 0, size, size);
    device->setViewMatrix(context.view);
    device->setProjectionMatrix(context.projection);
    device->setMirrored(false);
}

void RenderPass::makeShadowMaps() {
    RenderSettings& settings = *shared_->settings;
    IRenderDevice* device = settings.device;
    RenderPass* sub = shadowPass_.get();
    if (!sub || !lights_ || !shared_->pool) return;
    IRenderTarget* savedTarget = device->getRenderTarget();
    int vx, vy, vw, vh;
    device->getViewport(&vx, &vy, &vw, &vh);
    const Matrix4x4 savedView = device->getViewMatrix();
    const Matrix4x4 savedProjection = device->getProjectionMatrix();
    bool madeAny = false;
    for (LightRecord* record : lights_->shadowLights) {
        if (record->shadowFrame == settings.frameCounter) continue;
        record->shadowFrame = settings.frameCounter;
        const LightSource& light = *record->light;
        const bool point = light.lightType == LIGHT_POINT;
        if (!record->shadowTexture) {
            const int format = point ? shared_->shadowFormats.pointFormat : shared_->shadowFormats.depthFormat;
            if (format == PF_UNKNOWN) continue;
            TextureDesc desc;
            desc.width = desc.height =
                shadowMapSize(settings.shadowQuality, light.depthMapResolution, device->getMaxTextureSize());
            desc.type = point ? TEXTURE_CUBE : TEXTURE_2D;
            desc.format = format;
            desc.usage = TEXTURE_USAGE_RENDER_TARGET;
            desc.highestMipLevel = 0;
            desc.mipFilter = FILTER_NONE;
            const int filter = PixelFormatUtil::isFloat(format) ? FILTER_POINT : FILTER_LINEAR;
            desc.minFilter = desc.magFilter = filter;
            desc.addressS = desc.addressT = desc.addressR = ADDRESS_CLAMP;
            record->shadowTexture.reset(device->createTexture(desc));
            if (!record->shadowTexture) continue;
            record->slot = RenderTargetPool::slotFor(desc.width, format);
        }
        ITextureObject* texture = record->shadowTexture.get();
        const int size = texture->getWidth();
        madeAny = true;
        if (!point) {
            IRenderTexture* target = shared_->pool->acquire(record->slot, texture, 0);
            if (!target) {
                logWrite("happend: " + std::to_string(record->slot) + "\n");
                continue;
            }
            sub->flags |= PASS_DEPTH_SHADOW_MAP;
            device->setRenderTarget(target);
            sub->context.renderTarget = target;
            sub->setLightCamera(*record, 0, size);
            sub->render(root_);
        } else {
            sub->flags &= ~uint32_t(PASS_DEPTH_SHADOW_MAP);
            for (int face = 0; face < 6; ++face) {
                IRenderTexture* target = shared_->pool->acquire(record->slot, texture, face);
                if (!target) {
                    logWrite("happend: " + std::to_string(record->slot) + "\n");
                    break;
                }
                device->setRenderTarget(target);
                sub->context.renderTarget = target;
                sub->setLightCamera(*record, face, size);
                sub->render(root_);
            }
        }
    }
    if (!madeAny) return;
    device->setRenderTarget(savedTarget);
    device->setViewport(vx, vy, vw, vh);
    device->setViewMatrix(savedView);
    device->setProjectionMatrix(savedProjection);
    device->setMirrored(context.mirrored);
}

void RenderPass::transparentStep() {
    if (transparent_.empty()) return;
    RenderSettings& settings = *shared_->settings;
    IRenderDevice* device = settings.device;
    if (Texture* sceneTexture = MaterialManager::instance().sceneTexture()) {
        ITextureObject* object = sceneTexture->textureObject();
        if (object && shared_->pool) {
            const int slot = RenderTargetPool::slotFor(object->getWidth(), object->getFormat());
            if (IRenderTexture* target = shared_->pool->acquire(slot, object, 0))
                device->copyRenderTarget(device->getRenderTarget(), 0, 0, settings.width, settings.height, target, 0, 0,
                                         object->getWidth(), object->getHeight());
        }
    }
    for (int rowIndex : {ROW_DEPTH_ONLY, ROW_BASE, ROW_EXTRA_LIGHTS, ROW_BLENDED}) drawRow(rowIndex, true, false);
}

} // namespace talven
