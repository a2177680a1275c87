/*
 * Loads a terrain's heights, detail layers and optional global layer map, and bakes one colour
 * texture from them. initialize then checks the patch size against the heightmap, normalises the
 * weights, and builds a row-major grid of counted patches linked to their neighbours. Index strips
 * are made lazily per level of detail and edge flags, then cached. The editing hooks map a
 * heightmap rectangle to the patches it touches. addLayer reads the current size and
 * unitsPerPixel, so the heightmap and scale must be set before layers are added. All of this must
 * happen before initialize.
 */
#include "terrain/GeoMipMappingTerrain.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "base/StringUtil.h"
#include "device/IRenderDevice.h"
#include "render/Material.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "terrain/GeoMipMappingTerrainPatch.h"
#include "terrain/TerrainIndexStrip.h"
#include "terrain/TerrainMaps.h"
#include "terrain/TerrainMaterial.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace talven {

namespace {

// initialize falls back to these when the given texture size or LOD distance is out of range.
constexpr int kDefaultLodTextureSize = 512;
constexpr float kDefaultMaxLODDistance = 160.0f;

// Block-compressed data is not one byte per texel, so the byte-wise weight reading below cannot
// use it.
bool isBlockCompressed(const Image& image) {
    return image.imageFormat == IMAGE_DXT1 || image.imageFormat == IMAGE_DXT3 || image.imageFormat == IMAGE_DXT5;
}

// Nulls the pointer, so a later release or rebuild never gives back the same reference twice.
void releaseTexture(Texture*& texture) {
    if (texture) ResourceManager::instance().releaseResource(texture);
    texture = nullptr;
}

} // namespace

// --- BaseTerrain ---

BaseTerrain::BaseTerrain() = default;

// Gives back the colour texture and each layer's counted detail texture. The weight images are
// plain values.
BaseTerrain::~BaseTerrain() {
    releaseColorTexture();
    for (TerrainLayer& layer : layers_) releaseTexture(layer.detailTexture);
}

bool BaseTerrain::loadHeightMap(const std::string& path) {
    heightMapPath_ = path;
    const Image image = loadImage(path, false);
    if (!image.valid) {
        logWrite("faild to load heightmap '" + path + "'\n");
        return false;
    }
    return heightsFromImage(image, path, heights_, size_);
}

// The checks run in order: layer count, unit size, then both maps. Every rejection after the
// texture is taken goes through drop, so a refused layer keeps no texture reference.
bool BaseTerrain::addLayer(const TerrainLayerDesc& desc) {
    if (layers_.size() >= GeoMipMappingTerrain::kMaxLayers) {
        logWrite("Error: Terrain layer '" + desc.detailMapPath + "' dropped: a terrain holds at most 128 layers\n");
        return false;
    }
    // The negated comparison also rejects NaN; isfinite rejects infinity.
    if (!(desc.unitSize > 0.0f) || !std::isfinite(desc.unitSize)) {
        logWrite("Error: Terrain layer '" + desc.detailMapPath + "' dropped: unitSize must be above 0\n");
        return false;
    }
    ResourceManager& resources = ResourceManager::instance();
    auto* texture = static_cast<Texture*>(resources.getResource(desc.detailMapPath, RESOURCE_TEXTURE, false));
    Image weights = loadImage(desc.weightMapPath, false);
    const auto drop = [&] {
        releaseTexture(texture);
        return false;
    };
    if (!texture || !weights.valid) return drop();
    if (weights.channels != 1 || weights.componentType != IMAGE_UNSIGNED_BYTE || isBlockCompressed(weights)) {
        logWrite("Error: Terrain weightmap '" + desc.weightMapPath + "' incorrect format. Must be 8bit single channel.\n");
        return drop();
    }
    // Every weight map must match the first layer's size. Normalisation and the colour bake index
    // all layers with one texel index.
    if (!layers_.empty() &&
        (weights.width != layers_[0].weightImage.width || weights.height != layers_[0].weightImage.height)) {
        logWrite("Error: Terrain weightmap '" + desc.weightMapPath + "' size incorrect. Same size is needed.\n");
        return drop();
    }
    // Only level 0 takes part in weighting; a DDS chain would otherwise be summed with it.
    weights.data.resize(size_t(weights.width) * weights.height);
    weights.mipLevels = 0;

    TerrainLayer layer;
    if (desc.hasDistanceColor) {
        std::copy(desc.distanceColor, desc.distanceColor + 3, layer.distanceColor);
    } else {
        const Image detail = loadImage(desc.detailMapPath, true);
        if (!detail.valid) return drop();
        averageDetailColour(detail, layer.distanceColor);
    }
    layer.hasDistanceColor = desc.hasDistanceColor;
    // Terrain width in units over the unit size. For example, size 1025, 1.6 units per pixel and
    // unitSize 16 give 1024 * 1.6 / 16 = 102.4 repeats.
    layer.repeat = float(size_ - 1) * unitsPerPixel_ / desc.unitSize;
    // An empty name falls back to the map's path, here and for the weight map.
    layer.detailMapName = desc.detailMapName.empty() ? desc.detailMapPath : desc.detailMapName;
    layer.detailTexture = texture;
    layer.weightMapName = desc.weightMapName.empty() ? desc.weightMapPath : desc.weightMapName;
    layer.weightMapPath = desc.weightMapPath;
    layer.plane = desc.plane;
    layer.weightImage = std::move(weights);
    layers_.push_back(std::move(layer));
    return true;
}

// Resets first, so every rejection below leaves no global map. The path is kept either way.
void BaseTerrain::loadGlobalLayerMap(const std::string& path) {
    globalLayerMap_.reset();
    globalLayerMapPath_ = path;
    Image image = loadImage(path, false);
    if (!image.valid) {
        logWrite("Error: global layer map '" + path + "' can not be loaded\n");
        return;
    }
    if (image.channels != 3) {
        logWrite("Error: global layer map '" + path + "' does not have 3 channels\n");
        return;
    }
    if (image.componentType != IMAGE_UNSIGNED_BYTE || isBlockCompressed(image)) {
        logWrite("Error: global layer map '" + path + "' must be uncompressed with 8 bits per channel\n");
        return;
    }
    // Keeps only the first level, at three bytes per texel.
    image.data.resize(size_t(image.width) * image.height * 3);
    image.mipLevels = 0;
    globalLayerMap_ = std::make_unique<Image>(std::move(image));
}

float BaseTerrain::heightAt(float px, float pz) const {
    return bilinearHeight(heights_.data(), size_, heightUnit_, px, pz);
}

void BaseTerrain::releaseColorTexture() { releaseTexture(colorTexture_); }

// Scales the global map and every weight map to S x S. Each texel mixes the layer colours by their
// share of that texel's total weight, then blends the result with the global colour by the global
// layer weight. With no global map, white is blended in.
void BaseTerrain::buildColorTexture() {
    releaseColorTexture();
    const uint32_t S = lodTextureSize_;
    const size_t texels = size_t(S) * S;
    Image global;
    if (globalLayerMap_) global = scaleImageBilinear(*globalLayerMap_, S, S);
    std::vector<Image> weights;
    weights.reserve(layers_.size());
    for (const TerrainLayer& layer : layers_) weights.push_back(scaleImageBilinear(layer.weightImage, S, S));

    std::vector<uint8_t> pixels(texels * 3);
    const float g = globalLayerWeight_;
    for (size_t i = 0; i < texels; ++i) {
        float total = 0.0f;
        for (const Image& w : weights)
            if (w.valid) total += float(w.data[i]) / 255.0f;
        float colour[3] = {0.0f, 0.0f, 0.0f};
        // A texel with no layer weight keeps black here and ends up as the global share alone.
        if (total > 0.0f) {
            const float inverse = 1.0f / total;
            for (size_t l = 0; l < layers_.size(); ++l) {
                if (!weights[l].valid) continue;
                const float share = float(weights[l].data[i]) / 255.0f * inverse;
                for (int k = 0; k < 3; ++k) colour[k] += share * float(layers_[l].distanceColor[k]);
            }
        }
        for (int k = 0; k < 3; ++k) {
            const float globalColour = global.valid ? float(global.data[i * 3 + size_t(k)]) : 255.0f;
            // Worked example: one layer with full weight and red 100, weight 0.15, no global map:
            // 100 * 0.85 + 0.15 * 255 = 123.25, stored as 123.
            const float value = colour[k] * (1.0f - g) + g * globalColour;
            pixels[i * 3 + size_t(k)] = uint8_t(std::clamp(value, 0.0f, 255.0f));
        }
    }

    // A counter shared by every terrain, so each baked texture gets its own resource name.
    static uint32_t counter = 0;
    TextureDesc desc;
    desc.data = pixels.data();
    desc.dataSize = pixels.size();
    desc.width = desc.height = int(S);
    desc.format = PF_BYTE_RGB24;
    desc.minFilter = FILTER_ANISOTROPIC;
    desc.mipFilter = FILTER_LINEAR;
    desc.magFilter = FILTER_LINEAR;
    desc.maxAnisotropy = 2.0f;
    desc.addressS = desc.addressT = desc.addressR = ADDRESS_REPEAT;
    ITextureObject* object = getRenderDevice()->createTexture(desc);
    // On failure colorTexture_ stays null, since it was released at the start.
    if (!object) {
        logWrite("Error: terrain colour texture of " + std::to_string(S) + "x" + std::to_string(S) +
                 " texels could not be created\n");
        return;
    }
    auto* texture = new Texture("BaseTerrainColorTexture" + std::to_string(counter++), object);
    // Registered with the resource manager, then counted once more for this terrain;
    // releaseColorTexture gives that count back.
    ResourceManager::instance().addResource(texture);
    texture->addRef();
    colorTexture_ = texture;
}

// --- GeoMipMappingTerrain ---

PatchIndexStrip::PatchIndexStrip() = default;
PatchIndexStrip::~PatchIndexStrip() = default;

GeoMipMappingTerrain::GeoMipMappingTerrain() = default;

GeoMipMappingTerrain::~GeoMipMappingTerrain() { destroyPatches(); }

// Also drops the strips and the declaration and zeroes the grid size, so patch() returns null
// until the next successful initialize.
void GeoMipMappingTerrain::destroyPatches() {
    // Shapes may hold a patch after the terrain is gone; cut it loose so it draws nothing.
    for (GeoMipMappingTerrainPatch* patch : patches_) {
        patch->detachFromTerrain();
        patch->release();
    }
    patches_.clear();
    indexStrips_.clear();
    vertexDeclaration_.reset();
    numPatches_ = 0;
}

bool GeoMipMappingTerrain::validate(const std::string& name, int patchSize) {
    const std::string prefix = "Error: terrain '" + name + "': ";
    // patchSize - 1 must be a power of two: 17 passes (16), 18 fails (17). The cap of 129 keeps
    // 129 * 129 = 16641 vertices within 16-bit indices.
    if (patchSize < 3 || uint32_t(patchSize) > kMaxPatchSize || !std::has_single_bit(uint32_t(patchSize - 1))) {
        logWrite(prefix + "patchSize " + std::to_string(patchSize) + " must be 2^n+1 between 3 and 129\n");
        return false;
    }
    // size - 1 is a power of two (the heightmap rule), so a smaller power of two divides it.
    if (size_ - 1 < uint32_t(patchSize - 1)) {
        logWrite(prefix + "patchSize " + std::to_string(patchSize) + " is larger than the heightmap (" +
                 std::to_string(size_) + " samples)\n");
        return false;
    }
    return true;
}

// The weight map is 2 x numPatches texels a side, so it passes the size check in initialize and
// gives each patch 2 x 2 texels. This is why numPatches_ is set before the call.
void GeoMipMappingTerrain::addWhiteLayer() {
    TerrainLayer layer;
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    layer.detailTexture = getSingleColorTexture(white, false);
    layer.detailMapName = "white";
    layer.repeat = 1.0f;
    layer.hasDistanceColor = true;
    std::fill(layer.distanceColor, layer.distanceColor + 3, uint8_t(255));
    Image& weights = layer.weightImage;
    weights.width = weights.height = numPatches_ * 2;
    weights.channels = 1;
    weights.imageFormat = IMAGE_LUMINANCE;
    weights.data.assign(size_t(weights.width) * weights.height, 255);
    weights.valid = true;
    layers_.push_back(std::move(layer));
}

bool GeoMipMappingTerrain::initialize(const std::string& name, int patchSize, int lodTextureSize,
                                      float globalLayerWeight, float maxLODDistance) {
    destroyPatches();
    // A size of 0 means the heightmap failed to load.
    if (size_ == 0) return false;  // the heightmap said why
    if (!validate(name, patchSize)) return false;
    const uint32_t P = uint32_t(patchSize);
    // For example, 1025 samples with patch size 17 give 1024 / 16 = 64 patches a side.
    const uint32_t numPatches = (size_ - 1) / (P - 1);
    if (layers_.empty()) {
        logWrite("Error: terrain '" + name + "' has no usable layer; it is drawn white\n");
        numPatches_ = numPatches;
        addWhiteLayer();
    }
    const Image& firstWeights = layers_[0].weightImage;
    // Each patch needs at least one weight texel a side, or the per-patch texel counts below would
    // be 0.
    if (firstWeights.width < numPatches || firstWeights.height < numPatches) {
        logWrite("Error: terrain '" + name + "': weight map '" + layers_[0].weightMapPath + "' (" +
                 std::to_string(firstWeights.width) + "x" + std::to_string(firstWeights.height) +
                 ") is smaller than the " + std::to_string(numPatches) + " patches per side\n");
        // Resets the count the white-layer path may have set.
        numPatches_ = 0;
        return false;
    }
    if (!(maxLODDistance > 0.0f) || !std::isfinite(maxLODDistance)) {
        logWrite("Warning: terrain '" + name + "': maxLODDistance " + formatFloat(maxLODDistance) +
                 " must be above 0, 160 is used\n");
        maxLODDistance = kDefaultMaxLODDistance;
    }
    // Keeps the accepted range from being empty when the device reports 0.
    const int maxTexture = std::max(1, getRenderDevice()->getMaxTextureSize());
    if (lodTextureSize < 1 || lodTextureSize > maxTexture) {
        logWrite("Warning: terrain '" + name + "': lodTextureSize " + std::to_string(lodTextureSize) +
                 " is out of range, " + std::to_string(kDefaultLodTextureSize) + " is used\n");
        lodTextureSize = std::min(kDefaultLodTextureSize, maxTexture);
    }

    std::vector<uint8_t*> maps;
    for (TerrainLayer& layer : layers_) maps.push_back(layer.weightImage.data.data());
    // Normalises the weights in place across the layers, over the first layer's texel count, which
    // every layer shares.
    normaliseWeights(maps, size_t(firstWeights.width) * firstWeights.height);
    globalLayerWeight_ = globalLayerWeight;
    lodTextureSize_ = uint32_t(lodTextureSize);
    halfExtent_ = float(size_ - 1) * 0.5f;
    buildColorTexture();

    // 28-byte vertices: position at 0, normal at 12, two shorts of texture coordinates at 24.
    const VertexElement elements[] = {
        {0, 0, VET_FLOAT3, VEU_POSITION, 0},
        {0, 12, VET_FLOAT3, VEU_NORMAL, 0},
        {0, 24, VET_SHORT2, VEU_TEXCOORD, 0},
    };
    vertexDeclaration_.reset(getRenderDevice()->createVertexDeclaration(elements, 3));
    patchSize_ = P;
    numPatches_ = numPatches;
    numLodLevels_ = terrainLodLevels(P);
    // Integer division: a 1024-texel map over 64 patches gives 16 texels per patch, and any
    // remainder is dropped.
    weightTexelsX_ = firstWeights.width / numPatches;
    weightTexelsY_ = firstWeights.height / numPatches;
    patches_.reserve(size_t(numPatches) * numPatches);
    std::vector<TerrainVertex> scratch;
    for (uint32_t row = 0; row < numPatches; ++row) {
        for (uint32_t column = 0; column < numPatches; ++column) {
            auto* patch = new GeoMipMappingTerrainPatch(*this, column, row);
            // The grid holds one count per patch, given back by destroyPatches. A patch that fails
            // to create tears down the whole grid, including patches already made.
            patch->addRef();
            patches_.push_back(patch);
            if (!patch->create(scratch)) {
                logWrite("Error: terrain '" + name + "': the device refused a patch's vertex buffer\n");
                destroyPatches();
                return false;
            }
        }
    }
    // Each patch links its bottom and right neighbours and sets their back links. Links past the
    // grid's last row and column are not set.
    for (uint32_t row = 0; row < numPatches; ++row) {
        for (uint32_t column = 0; column < numPatches; ++column) {
            GeoMipMappingTerrainPatch* p = patches_[size_t(row) * numPatches + column];
            if (row + 1 < numPatches) {
                p->bottom = patches_[size_t(row + 1) * numPatches + column];
                p->bottom->top = p;
            }
            if (column + 1 < numPatches) {
                p->right = patches_[size_t(row) * numPatches + column + 1];
                p->right->left = p;
            }
        }
    }
    // Set only after every patch was made, as is the lighting configuration.
    maxLODDistance_ = maxLODDistance;
    // The patch materials made from here on light the way the configuration says.
    applyTerrainVertexLightingConfig();
    return true;
}

GeoMipMappingTerrainPatch* GeoMipMappingTerrain::patch(uint32_t column, uint32_t row) const {
    if (column >= numPatches_ || row >= numPatches_) return nullptr;
    return patches_[size_t(row) * numPatches_ + column];
}

const PatchIndexStrip* GeoMipMappingTerrain::indexStrip(int lod, int edgeFlags) {
    // For example, lod 2 with flags 5 gives key 131077. Cached keys were range-checked when
    // stored, so the lookup may come first.
    const int key = lod << 16 | edgeFlags;
    auto it = indexStrips_.find(key);
    if (it != indexStrips_.end()) return it->second.get();
    if (lod < 0 || lod > numLodLevels_ || edgeFlags < 0 || edgeFlags >= EDGE_FLAG_COMBINATIONS) return nullptr;
    generatePatchIndexStrip(patchSize_, lod, edgeFlags, stripScratch_);
    auto strip = std::make_unique<PatchIndexStrip>();
    strip->count = int(stripScratch_.size());
    strip->indexBuffer.reset(getRenderDevice()->createIndexBuffer(stripScratch_.size() * sizeof(uint16_t),
                                                                  BUFFER_STATIC, stripScratch_.data(), false));
    // Nothing is cached on failure, so the next call tries the device again.
    if (!strip->indexBuffer) return nullptr;
    return indexStrips_.emplace(key, std::move(strip)).first->second.get();
}

// Patches without a vertex buffer add nothing.
size_t GeoMipMappingTerrain::vertexMemory() const {
    size_t bytes = 0;
    for (const GeoMipMappingTerrainPatch* patch : patches_)
        if (patch->vertexBuffer()) bytes += patch->vertexBuffer()->getSize();
    return bytes;
}

void GeoMipMappingTerrain::patchRange(int from, int extent, uint32_t& first, uint32_t& last) const {
    const int step = int(patchSize_) - 1, top = int(numPatches_) - 1;
    // Patches share border samples, and starting one sample early also catches the patch ending
    // there. With step 16, from 32 and extent 5: first = 31 / 16 = 1, last = 37 / 16 = 2. Sample
    // 32 borders patches 1 and 2.
    first = uint32_t(std::clamp((from - 1) / step, 0, top));
    last = uint32_t(std::clamp((from + extent) / step, 0, top));
}

void GeoMipMappingTerrain::updateLayerWeights(int x, int y, int width, int height) {
    if (patches_.empty()) return;
    uint32_t c0, c1, r0, r1;
    patchRange(x, width, c0, c1);
    patchRange(y, height, r0, r1);
    // Each touched patch rereads its share of the weight maps.
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t c = c0; c <= c1; ++c) patch(c, r)->updateWeights();
}

bool GeoMipMappingTerrain::canPaintLayer(int layerIndex, int x, int y, int width, int height) {
    if (patches_.empty() || layerIndex < 0 || size_t(layerIndex) >= layers_.size()) return false;
    const TerrainLayer* layer = &layers_[size_t(layerIndex)];
    uint32_t c0, c1, r0, r1;
    patchRange(x, width, c0, c1);
    patchRange(y, height, r0, r1);
    for (uint32_t r = r0; r <= r1; ++r) {
        for (uint32_t c = c0; c <= c1; ++c) {
            const GeoMipMappingTerrainPatch* p = patch(c, r);
            bool usable = false;
            // A patch accepts the layer when one of its slots is empty or already holds that
            // layer. One patch without such a slot refuses the whole rectangle.
            for (const TerrainLayer* selected : p->selectedLayers) usable = usable || !selected || selected == layer;
            if (!usable) return false;
        }
    }
    return true;
}

void GeoMipMappingTerrain::updateHeights(int x, int y, int width, int height) {
    if (patches_.empty()) return;
    uint32_t c0, c1, r0, r1;
    patchRange(x, width, c0, c1);
    patchRange(y, height, r0, r1);
    std::vector<TerrainVertex> scratch;
    for (uint32_t r = r0; r <= r1; ++r)
        for (uint32_t c = c0; c <= c1; ++c) patch(c, r)->fillVertices(scratch);
}

void GeoMipMappingTerrain::getWeightMapOffset(int x, int y, int* patchWidth, int* patchHeight, int* offsetX,
                                              int* offsetY) {
    if (patches_.empty() || layers_.empty()) {
        *patchWidth = *patchHeight = *offsetX = *offsetY = 0;
        return;
    }
    const int step = int(patchSize_) - 1, top = int(numPatches_) - 1;
    // No border widening here: (x, y) picks a single patch. With step 16, x = 40 gives column 2;
    // with 16 texels per patch, offsetX is 32.
    const int column = std::clamp(x / step, 0, top), row = std::clamp(y / step, 0, top);
    *patchWidth = int(layers_[0].weightImage.width / numPatches_);
    *patchHeight = int(layers_[0].weightImage.height / numPatches_);
    *offsetX = column * *patchWidth;
    *offsetY = row * *patchHeight;
}

} // namespace talven
