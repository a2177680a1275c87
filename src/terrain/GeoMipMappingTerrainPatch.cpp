#include "terrain/GeoMipMappingTerrainPatch.h"

#include "base/Entity.h"
#include "device/IRenderDevice.h"
#include "render/RenderContext.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "scenegraph/IndexedFaceSetGeometry.h"
#include "scenegraph/Shape.h"
#include "terrain/GeoMipMappingTerrain.h"
#include "terrain/TerrainIndexStrip.h"
#include "terrain/TerrainMaps.h"

#include "base/3d/PixelFormat.h"

#include <algorithm>
#include <cmath>

namespace talven {

int terrainLayersChangedActionId() {
    static const int id = allocateActionEventKind();
    return id;
}

GeoMipMappingTerrainPatch::GeoMipMappingTerrainPatch(GeoMipMappingTerrain& terrain, uint32_t column, uint32_t row)
    : terrain_(&terrain), column_(column), row_(row) {
    geometryFlags_ |= GEOMETRY_KEEPS_SHAPES;
}

GeoMipMappingTerrainPatch::~GeoMipMappingTerrainPatch() { releaseWeightsTexture(); }

void GeoMipMappingTerrainPatch::releaseWeightsTexture() {
    if (weightsTexture_) ResourceManager::instance().releaseResource(weightsTexture_);
    weightsTexture_ = nullptr;
}

void GeoMipMappingTerrainPatch::detachFromTerrain() {
    terrain_ = nullptr;
    top = bottom = left = right = nullptr;
    std::fill(std::begin(selectedLayers), std::end(selectedLayers), nullptr);
    vertexBuffer_.reset();
    releaseWeightsTexture();
}

bool GeoMipMappingTerrainPatch::create(std::vector<TerrainVertex>& scratch) {
    updateWeights();
    const size_t vertices = size_t(terrain_->patchSize()) * terrain_->patchSize();
    vertexBuffer_.reset(getRenderDevice()->createVertexBuffer(vertices * sizeof(TerrainVertex), BUFFER_STREAM, nullptr));
    if (!vertexBuffer_) return false;
    fillVertices(scratch);
    return true;
}

void GeoMipMappingTerrainPatch::fillVertices(std::vector<TerrainVertex>& scratch) {
    if (!terrain_ || !vertexBuffer_) return;
    const GeoMipMappingTerrain& t = *terrain_;
    const uint32_t P = t.patchSize(), size = t.size();
    const uint32_t c0 = column_ * (P - 1), r0 = row_ * (P - 1);
    const uint16_t* heights = t.heights().data();
    const float unit = t.heightUnit(), upp = t.unitsPerPixel(), half = t.halfExtent();
    const float F = upp * 0.1f;
    const auto h = [&](uint32_t c, uint32_t r) { return float(heights[size_t(r) * size + c]) * unit; };
    // The weights coordinates keep half a texel inside the patch's part of the weights texture.
    const float shrinkU = 1.0f - 2.0f / float(t.weightTexelsX()), shrinkV = 1.0f - 2.0f / float(t.weightTexelsY());
    scratch.resize(size_t(P) * P);
    for (uint32_t r = r0; r < r0 + P; ++r) {
        const uint32_t rt = std::max(r, 1u) - 1, rb = std::min(r, size - 2) + 1;
        const float fv = float(r - r0) / float(P - 1);
        const auto v = int16_t(32767.0f * (0.5f + (fv - 0.5f) * shrinkV));
        for (uint32_t c = c0; c < c0 + P; ++c) {
            const uint32_t cl = std::max(c, 1u) - 1, cr = std::min(c, size - 2) + 1;
            TerrainVertex& vertex = scratch[(c - c0) + size_t(r - r0) * P];
            vertex.position[0] = upp * (float(c) - half);
            vertex.position[1] = h(c, r);
            vertex.position[2] = upp * (float(r) - half);
            const float gx = F * ((h(cl, rt) + 2 * h(cl, r) + h(cl, rb)) - (h(cr, rt) + 2 * h(cr, r) + h(cr, rb)));
            const float gz = F * ((h(cl, rt) + 2 * h(c, rt) + h(cr, rt)) - (h(cl, rb) + 2 * h(c, rb) + h(cr, rb)));
            const float k = 1.0f / (gx * gx + 1.0f + gz * gz);
            vertex.normal[0] = gx * k;
            vertex.normal[1] = k;
            vertex.normal[2] = gz * k;
            const float fu = float(c - c0) / float(P - 1);
            vertex.weightUV[0] = int16_t(32767.0f * (0.5f + (fu - 0.5f) * shrinkU));
            vertex.weightUV[1] = v;
        }
    }
    // The sphere construction wants tightly packed positions.
    std::vector<Vector3> positions(scratch.size());
    for (size_t i = 0; i < scratch.size(); ++i)
        positions[i] = {scratch[i].position[0], scratch[i].position[1], scratch[i].position[2]};
    bounds_ = minimalEnclosingSphere(positions.data(), positions.size());
    vertexBuffer_->write(0, scratch.size() * sizeof(TerrainVertex), scratch.data(), true);
    for (Shape* shape : std::vector<Shape*>(shapes_)) shape->actionPerformed(this, geometryChangedActionId(), 0, 0);
}

void GeoMipMappingTerrainPatch::updateWeights() {
    if (!terrain_) return;
    GeoMipMappingTerrain& t = *terrain_;
    const std::vector<TerrainLayer>& layers = t.layers();
    if (layers.empty()) return;
    const uint32_t w = t.weightTexelsX(), h = t.weightTexelsY();
    const uint32_t x0 = column_ * w, y0 = row_ * h;
    std::vector<const Image*> maps;
    maps.reserve(layers.size());
    for (const TerrainLayer& layer : layers) maps.push_back(&layer.weightImage);
    int chosen[4];
    const int count = selectPatchLayers(maps, x0, y0, w, h, chosen);
    for (int i = 0; i < 4; ++i)
        selectedLayers[i] = i < count ? const_cast<TerrainLayer*>(&layers[size_t(chosen[i])]) : nullptr;

    // The patch's weights with a border of one texel from its neighbours (clamped at the map's
    // edge), shrunk to the patch's size so filtering across the border matches the neighbours.
    const Image& first = layers[0].weightImage;
    Image bordered;
    bordered.width = w + 2;
    bordered.height = h + 2;
    bordered.channels = 4;
    bordered.imageFormat = IMAGE_RGBA;
    bordered.valid = true;
    bordered.data.assign(size_t(w + 2) * (h + 2) * 4, 0);
    for (uint32_t y = 0; y < h + 2; ++y) {
        const int64_t sy = std::clamp<int64_t>(int64_t(y0) + y - 1, 0, int64_t(first.height) - 1);
        for (uint32_t x = 0; x < w + 2; ++x) {
            const int64_t sx = std::clamp<int64_t>(int64_t(x0) + x - 1, 0, int64_t(first.width) - 1);
            uint8_t* texel = &bordered.data[(size_t(y) * (w + 2) + x) * 4];
            for (int k = 0; k < count; ++k) texel[k] = layers[size_t(chosen[k])].weightImage.data[size_t(sy) * first.width + size_t(sx)];
        }
    }
    const Image weights = scaleImageBilinear(bordered, w, h);
    if (!weights.valid) return;
    if (weightsTexture_ && weightsTexture_->textureObject()) {
        weightsTexture_->textureObject()->updateLevel0(weights.data.data(), weights.data.size());
    } else {
        static uint32_t counter = 0;
        TextureDesc desc;
        desc.data = weights.data.data();
        desc.dataSize = weights.data.size();
        desc.width = int(w);
        desc.height = int(h);
        desc.format = PF_BYTE_RGBA32;
        desc.minFilter = FILTER_ANISOTROPIC;
        desc.mipFilter = FILTER_LINEAR;
        desc.magFilter = FILTER_LINEAR;
        desc.maxAnisotropy = 2.0f;
        desc.addressS = desc.addressT = desc.addressR = ADDRESS_CLAMP;
        if (ITextureObject* object = getRenderDevice()->createTexture(desc)) {
            auto* texture = new Texture("GeoMipMappingTerrainPatchDetailLayerWeightsTexture" + std::to_string(counter++), object);
            ResourceManager::instance().addResource(texture);
            texture->addRef();
            weightsTexture_ = texture;
        }
    }
    for (ActionListener* listener : std::vector<ActionListener*>(changeListeners))
        listener->actionPerformed(this, terrainLayersChangedActionId(), 0, 0);
}

int GeoMipMappingTerrainPatch::edgeFlags() const {
    int flags = 0;
    if (top && top->lod_ > lod_) flags |= TOP_COARSER;
    if (bottom && bottom->lod_ > lod_) flags |= BOTTOM_COARSER;
    if (left && left->lod_ > lod_) flags |= LEFT_COARSER;
    if (right && right->lod_ > lod_) flags |= RIGHT_COARSER;
    return flags;
}

const void* GeoMipMappingTerrainPatch::selectBatch(const GeometryDrawInfo& info) {
    if (!terrain_) return nullptr;
    if (info.context && info.context->settings && info.context->settings->fullDetailPass) {
        lastDistance_ = 0.0f;
        lod_ = 0;
        return nullptr;
    }
    const float d = info.distance;
    if (d == lastDistance_) return nullptr;
    lastDistance_ = d;
    const float levels = float(terrain_->numLodLevels());
    const float scaled = d / terrain_->maxLODDistance() * levels;
    // Written so a NaN distance lands on the finest level.
    lod_ = scaled >= 0.0f ? int(std::min(scaled, levels)) : 0;
    return nullptr;
}

void GeoMipMappingTerrainPatch::draw(const GeometryDrawInfo& info) {
    if (!terrain_ || !vertexBuffer_ || !info.device) return;
    const PatchIndexStrip* strip = terrain_->indexStrip(lod_, edgeFlags());
    if (!strip) return;
    IRenderDevice* device = info.device;
    device->setVertexBuffer(0, vertexBuffer_.get());
    device->setIndexBuffer(strip->indexBuffer.get());
    IVertexDeclaration* declaration = terrain_->vertexDeclaration();
    useVertexDeclaration(*device, declaration);
    device->draw(strip->count, 0, PRIM_TRIANGLE_STRIP);
    // Other geometries draw without indices: none may stay bound.
    device->setIndexBuffer(nullptr);
    if (info.stats) {
        info.stats->drawCalls += 1;
        info.stats->triangles += uint32_t(strip->count - 2);
        info.stats->vertices += uint32_t(strip->count);
    }
}

} // namespace talven
