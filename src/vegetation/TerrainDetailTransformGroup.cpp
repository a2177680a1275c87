#include "vegetation/TerrainDetailTransformGroup.h"

#include "base/3d/PixelFormat.h"
#include "base/Log.h"
#include "base/StringUtil.h"
#include "device/IRenderDevice.h"
#include "file/File.h"
#include "render/CustomShader.h"
#include "render/Material.h"
#include "resource/Image.h"
#include "resource/ResourceManager.h"
#include "resource/Texture.h"
#include "terrain/GeoMipMappingTerrain.h"
#include "terrain/GeoMipMappingTerrainPatch.h"
#include "terrain/TerrainIndexStrip.h"
#include "terrain/TerrainTransformGroup.h"
#include "vegetation/CellGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <map>

namespace talven {

namespace {

std::string& saveFolderSlot() {
    static std::string folder;
    return folder;
}

// A detail cell: the terrain's surface over the cell's square, drawn as one strip.
class TerrainDetailGeometry final : public CellGeometry {
public:
    TerrainDetailGeometry(const std::string& name, IIndexBuffer* indexBuffer, IVertexDeclaration* declaration)
        : CellGeometry(name, indexBuffer, declaration, PRIM_TRIANGLE_STRIP) {}
    ~TerrainDetailGeometry() override {
        if (densityTexture) ResourceManager::instance().releaseResource(densityTexture);
    }

    Texture* densityTexture = nullptr;           // counted; null without a density sampler
    class DetailCellMaterial* material = nullptr;  // the cell's own, held by the shape
};

// A cell's private copy of the layer's material: its variant ids carry the define set of the
// density channels present in the cell, and its density sampler is the cell's texture.
class DetailCellMaterial final : public Material {
public:
    explicit DetailCellMaterial(const MaterialDesc& desc) : Material(desc) {}

    // Puts the define set of mask (1-15) of each LOD level into the level's variant ids.
    void selectChannels(const DetailDefineSets& sets, int mask) {
        if (mask < 1 || mask > 15) return;
        const uint32_t field = 0xFu << 21;
        for (size_t lod = 0; lod < sets.levels.size() && lod < size_t(kLodLevels); ++lod) {
            const int index = sets.levels[lod][size_t(mask - 1)];
            if (index <= 0 || index > ShaderBuilder::kMaxDefineSets) continue;
            for (int row = 0; row < ROW_COUNT; ++row) {
                uint32_t& variant = variants_[row][lod];
                if (variant != 0) variant = (variant & ~field) | (uint32_t(index) << 21);
            }
        }
    }
};

std::map<const CustomShader*, DetailDefineSets>& defineSetTable() {
    static std::map<const CustomShader*, DetailDefineSets> table;
    return table;
}

bool isLossyImageName(const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? "" : toLower(path.substr(dot + 1));
    return extension == "jpg" || extension == "jpeg" || extension == "dds";
}

bool isWritableImageName(const std::string& path) {
    const size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : toLower(path.substr(dot + 1));
    return extension == "png" || extension == "bmp" || extension == "tga";
}

} // namespace

std::string detailChannelDefines(int mask) {
    std::string text;
    for (int c = 0; c < 4; ++c)
        if (mask & (1 << c)) text += "#define TERRAIN_DETAIL_CHANNEL_" + std::to_string(c + 1) + "\n";
    return text;
}

DetailDefineSets* acquireDetailDefineSets(CustomShader* shader) {
    ShaderBuilder* builder = MaterialManager::instance().shaderBuilder();
    if (!shader || !builder) return nullptr;
    auto& table = defineSetTable();
    auto found = table.find(shader);
    // Sets of an earlier builder mean nothing to this one.
    if (found != table.end() && found->second.builderSerial != builder->serial()) {
        table.erase(found);
        found = table.end();
    }
    if (found != table.end()) {
        ++found->second.references;
        return &found->second;
    }
    DetailDefineSets& sets = table[shader];
    sets.references = 1;
    sets.builderSerial = builder->serial();
    sets.levels.assign(shader->levels().size(), {});
    for (int mask = 1; mask <= 15; ++mask) {
        const std::string text = detailChannelDefines(mask);
        for (size_t lod = 0; lod < shader->levels().size(); ++lod)
            sets.levels[lod][size_t(mask - 1)] = builder->addDefineSet(text, shader->levels()[lod].codeSetIndex);
    }
    return &sets;
}

void releaseDetailDefineSets(CustomShader* shader) {
    auto& table = defineSetTable();
    auto found = table.find(shader);
    if (found == table.end()) {
        logWrite("Error: destroy terrain detail, custom shader define index was not found\n");
        return;
    }
    if (--found->second.references > 0) return;
    ShaderBuilder* builder = MaterialManager::instance().shaderBuilder();
    if (builder && builder->serial() == found->second.builderSerial)
        for (size_t lod = 0; lod < found->second.levels.size() && lod < shader->levels().size(); ++lod)
            for (int index : found->second.levels[lod])
                if (index > 0) builder->releaseDefineSet(shader->levels()[lod].codeSetIndex, index);
    table.erase(found);
}

const DetailDefineSets* findDetailDefineSets(const CustomShader* shader) {
    auto found = defineSetTable().find(shader);
    return found == defineSetTable().end() ? nullptr : &found->second;
}

void setDensityMapSaveFolder(const std::string& folder) { saveFolderSlot() = folder; }
const std::string& densityMapSaveFolder() { return saveFolderSlot(); }

std::string findDensityMapInLoadFolder(const std::string& folder, const std::string& densityMapPath) {
    if (folder.empty()) return {};
    const size_t slash = densityMapPath.rfind('/');
    const std::string base = slash == std::string::npos ? densityMapPath : densityMapPath.substr(slash + 1);
    const std::string inFolder = folder + (folder.back() == '/' ? "" : "/") + base;
    std::vector<std::string> candidates;
    if (!isAbsolutePath(inFolder) && !densityMapSaveFolder().empty())
        candidates.push_back((std::filesystem::path(densityMapSaveFolder()) / inFolder).string());
    candidates.push_back(inFolder);
    for (const std::string& candidate : candidates)
        if (FileSystem::instance().openFile(candidate, FILE_READ)) return candidate;
    return {};
}

TerrainDetailTransformGroup::TerrainDetailTransformGroup(const std::string& name, TerrainTransformGroup& terrainNode,
                                                         const DetailLayerDesc& desc)
    : LocalGeometryTransformGroup(name, desc.cellSize, desc.objectMask), terrain_(terrainNode.terrain()) {
    addTypeFlags(kTerrainDetailTransformGroupBit);
    viewDistance_ = desc.viewDistance;
    terrainOffset_ = std::isfinite(desc.terrainOffset) ? desc.terrainOffset : 0.0f;
    densityMapName_ = desc.densityMapName;
    densityMapShaderName_ = desc.densityMapShaderName.substr(0, 255);
    if (desc.material) {
        material_ = desc.material;
        material_->addRef();
    }
    const std::string prefix = "Error: terrain layer '" + name + "': ";
    // A terrain without heights has said so itself; its layers stay without cells.
    if (terrain_.size() < 2) return;
    const float upp = terrain_.unitsPerPixel();
    const float samples = cellWorldSize_ / upp;
    // Cells of at most 128 samples: a strip over (cellPixels + 1)^2 vertices keeps 16-bit indices.
    if (!(samples >= 0.0f) || samples > 128.0f) {
        logWrite(prefix + "a cell of " + formatFloat(cellWorldSize_) + " units is " + formatFloat(samples) +
                 " heightmap samples; cells may span at most 128\n");
        return;
    }
    cellPixels_ = desc.createGeometry ? 2 : 1;
    while (float(cellPixels_) < std::trunc(samples)) cellPixels_ *= 2;
    cellWorldSize_ = float(cellPixels_) * upp;
    cellsPerSide_ = int((terrain_.size() - 1) / uint32_t(cellPixels_));
    if (cellsPerSide_ == 0) {
        logWrite(prefix + "cells of " + std::to_string(cellPixels_) + " samples are larger than the terrain\n");
        return;
    }
    uint32_t channels = uint32_t(std::clamp(desc.numDensityMapChannels, 0, int(DensityMap::kMaxChannels)));
    if (desc.numDensityMapChannels > int(DensityMap::kMaxChannels))
        logWrite("Warning: terrain layer '" + name + "': " + std::to_string(desc.numDensityMapChannels) +
                 " density channels asked for; 8 are used\n");
    // A detail cell hands at most four channels to its shader.
    if (desc.createGeometry && channels > 4) {
        logWrite("Warning: terrain detail layer '" + name + "': " + std::to_string(channels) +
                 " density channels asked for; detail layers use 4\n");
        channels = 4;
    }
    if (!densityMap_.load(desc.densityMapPath, channels)) {
        logWrite("Error: failed loading density map " + desc.densityMapPath + "\n");
        return;
    }
    if (densityMap_.width() < uint32_t(cellsPerSide_)) {
        logWrite(prefix + "its density map of " + std::to_string(densityMap_.width()) +
                 " pixels a side is narrower than its " + std::to_string(cellsPerSide_) + " cells\n");
        return;
    }
    densityPixelsPerCell_ = int(densityMap_.width() / uint32_t(cellsPerSide_));
    densityPixelsPerCellF_ = float(densityMap_.width()) / float(cellsPerSide_);
    usable_ = true;
    // The cells around the camera reach only so far; the fade of foliage and the cell ring both
    // take the distance that is really drawn.
    const float reach = kMaxReachInCells * cellWorldSize_;
    if (viewDistance_ > reach) {
        logWrite("Warning: terrain layer '" + name + "': view distance " + formatFloat(viewDistance_) +
                 " is beyond what its cells of " + formatFloat(cellWorldSize_) + " units can reach; " +
                 formatFloat(reach) + " is used\n");
        viewDistance_ = reach;
    }
    if (material_ && material_->description().customShader) {
        defineSetsShader_ = material_->description().customShader;
        defineSetsShader_->addRef();
        defineSets_ = acquireDetailDefineSets(defineSetsShader_);
    }
    if (!desc.createGeometry) return;
    if (IRenderDevice* device = getRenderDevice()) {
        const VertexElement elements[] = {
            {0, 0, VET_FLOAT3, VEU_POSITION, 0},
            {0, 12, VET_FLOAT3, VEU_NORMAL, 0},
            {0, 24, VET_SHORT2, VEU_TEXCOORD, 0},
        };
        vertexDeclaration_.reset(device->createVertexDeclaration(elements, 3));
        std::vector<uint16_t> strip;
        generatePatchIndexStrip(uint32_t(cellPixels_) + 1, 0, 0, strip);
        indexBuffer_.reset(device->createIndexBuffer(strip.size() * 2, BUFFER_STATIC, strip.data(), false));
        indexCount_ = int(strip.size());
    }
    addLevel(viewDistance_, 0.0f);
}

TerrainDetailTransformGroup::~TerrainDetailTransformGroup() {
    // The cells draw with the buffers below: they go first.
    releaseCells();
    destroyChildren();
    if (defineSetsShader_) {
        if (defineSets_) releaseDetailDefineSets(defineSetsShader_);
        defineSetsShader_->release();
    }
    if (material_) material_->release();
}

float TerrainDetailTransformGroup::toDensity(float local) const {
    const float halfWorld = terrain_.unitsPerPixel() * terrain_.halfExtent();
    return densityPixelsPerCellF_ * (local + halfWorld) / cellWorldSize_;
}

bool TerrainDetailTransformGroup::checkChannel(int channel, const char* function, bool allowAll) const {
    if (!usable_) {
        logWrite(std::string("Error: ") + function + ": terrain layer '" + getName() + "' has no density map\n");
        return false;
    }
    if ((channel >= 0 && channel < int(densityMap_.channels())) || (allowAll && channel == -1)) return true;
    logWrite(std::string("Error: ") + function + ": channel " + std::to_string(channel) + " of terrain layer '" +
             getName() + "' does not exist; it has " + std::to_string(densityMap_.channels()) + "\n");
    return false;
}

namespace {

bool finiteArguments(std::initializer_list<float> values, const char* function) {
    for (float value : values) {
        if (std::isfinite(value)) continue;
        logWrite(std::string("Error: ") + function + ": coordinates must be finite numbers\n");
        return false;
    }
    return true;
}

} // namespace

int64_t TerrainDetailTransformGroup::getDensityParallelogram(float x, float z, float dx1, float dz1, float dx2,
                                                             float dz2, int channel) {
    if (!checkChannel(channel, "getDensityParallelogram") ||
        !finiteArguments({x, z, dx1, dz1, dx2, dz2}, "getDensityParallelogram"))
        return 0;
    const float u = toDensity(x), v = toDensity(z);
    const ParallelogramRaster raster(u, v, toDensity(x + dx1) - u, toDensity(z + dz1) - v, toDensity(x + dx2) - u,
                                     toDensity(z + dz2) - v, densityMap_.width());
    return densityMap_.countParallelogram(raster, uint32_t(channel));
}

int64_t TerrainDetailTransformGroup::setDensityParallelogram(float x, float z, float dx1, float dz1, float dx2,
                                                             float dz2, int channel, float value) {
    if (!checkChannel(channel, "setDensityParallelogram", true) ||
        !finiteArguments({x, z, dx1, dz1, dx2, dz2, value}, "setDensityParallelogram"))
        return 0;
    value = std::clamp(value, 0.0f, 1.0f);
    const float u = toDensity(x), v = toDensity(z);
    const ParallelogramRaster raster(u, v, toDensity(x + dx1) - u, toDensity(z + dz1) - v, toDensity(x + dx2) - u,
                                     toDensity(z + dz2) - v, densityMap_.width());
    const int64_t count = densityMap_.setParallelogram(raster, channel, value > 0.5f);
    if ((value != 0.0f || count != 0) && !raster.empty()) refreshFrame(raster.frame(), false);
    return count;
}

int64_t TerrainDetailTransformGroup::setDensityMaskedParallelogram(float x, float z, float dx1, float dz1, float dx2,
                                                                   float dz2, int channel, Entity* maskLayer,
                                                                   int maskChannel, float value) {
    if (!checkChannel(channel, "setDensityMaskedParallelogram") ||
        !finiteArguments({x, z, dx1, dz1, dx2, dz2, value}, "setDensityMaskedParallelogram"))
        return 0;
    if (!maskLayer || !(maskLayer->getTypeFlags() & kTerrainDetailTransformGroupBit)) {
        logWrite("Error: setDensityMaskedParallelogram: the mask is not a terrain detail or foliage layer\n");
        return 0;
    }
    auto* mask = static_cast<TerrainDetailTransformGroup*>(maskLayer);
    if (!mask->usable_ || maskChannel < 0 || maskChannel >= int(mask->densityMap_.channels())) {
        logWrite("Error: setDensityMaskedParallelogram: mask channel " + std::to_string(maskChannel) +
                 " of layer '" + mask->getName() + "' does not exist\n");
        return 0;
    }
    value = std::clamp(value, 0.0f, 1.0f);
    const float u = toDensity(x), v = toDensity(z);
    const ParallelogramRaster raster(u, v, toDensity(x + dx1) - u, toDensity(z + dz1) - v, toDensity(x + dx2) - u,
                                     toDensity(z + dz2) - v, densityMap_.width());
    const int64_t count =
        densityMap_.setMaskedParallelogram(raster, channel, mask->densityMap_, uint32_t(maskChannel), value > 0.5f);
    if ((value != 0.0f || count != 0) && !raster.empty()) refreshFrame(raster.frame(), false);
    return count;
}

int64_t TerrainDetailTransformGroup::getDensityRegion(float x, float z, float width, float height, int channel) {
    if (!checkChannel(channel, "getDensityRegion") || !finiteArguments({x, z, width, height}, "getDensityRegion"))
        return 0;
    return densityMap_.countRegion(roundPixel(x), roundPixel(z), roundPixel(width), roundPixel(height),
                                   uint32_t(channel));
}

int64_t TerrainDetailTransformGroup::getDensityRegionWorld(float x, float z, float width, float height, int channel) {
    if (!checkChannel(channel, "getDensityRegionWorld") ||
        !finiteArguments({x, z, width, height}, "getDensityRegionWorld"))
        return 0;
    const int64_t u0 = roundPixel(toDensity(x)), v0 = roundPixel(toDensity(z));
    const int64_t u1 = roundPixel(toDensity(x + width)), v1 = roundPixel(toDensity(z + height));
    return densityMap_.countRegion(u0, v0, u1 - u0, v1 - v0, uint32_t(channel));
}

bool TerrainDetailTransformGroup::saveDensityMapToFile(const std::string& requested) {
    if (!usable_) {
        logWrite("Error: saveDensityMapToFile: terrain layer '" + getName() + "' has no density map\n");
        return false;
    }
    const std::string fileName = requested.empty() ? densityMap_.fileName() : requested;
    if (fileName.empty()) return false;
    if (isLossyImageName(fileName) || !isWritableImageName(fileName)) {
        logWrite("Error: saveDensityMapToFile: '" + fileName +
                 "' is not a png, bmp or tga file; other formats would not keep the bits\n");
        return false;
    }
    std::filesystem::path path(fileName);
    if (path.is_relative()) {
        if (densityMapSaveFolder().empty()) {
            logWrite("Error: saveDensityMapToFile: no profile folder to write '" + fileName + "' to\n");
            return false;
        }
        path = std::filesystem::path(densityMapSaveFolder()) / path;
    }
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    return densityMap_.save(path.string());
}

std::string TerrainDetailTransformGroup::getDensityMapFileName() const {
    const std::string& name = densityMap_.fileName();
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void TerrainDetailTransformGroup::refreshFrame(const DensityFrame& frame, bool queue) {
    if (!usable_) return;
    const double W = densityMap_.width(), S = cellsPerSide_;
    const int half = cellsPerSide_ / 2;
    const int x0 = int(std::floor(double(frame.col0 - 1) / W * S)) - half;
    const int x1 = int(std::ceil(S * double(frame.col0 + frame.columns + 1) / W)) - half;
    const int z0 = int(std::floor(double(frame.row0 - 1) / W * S)) - half;
    const int z1 = int(std::ceil(S * double(frame.row0 + frame.rows + 1) / W)) - half;
    refreshCells(x0, z0, x1 - x0, z1 - z0, queue);
}

LocalGeometryShape* TerrainDetailTransformGroup::createCellShape(const std::string& name, int) {
    auto* geometry = new TerrainDetailGeometry(name, indexBuffer_.get(), vertexDeclaration_.get());
    IRenderDevice* device = getRenderDevice();
    if (!densityMapShaderName_.empty() && device && densityPixelsPerCell_ > 0) {
        TextureDesc desc;
        desc.width = desc.height = densityPixelsPerCell_;
        desc.format = PF_BYTE_RGBA32;
        desc.addressS = desc.addressT = ADDRESS_CLAMP;
        desc.highestMipLevel = 0;  // rewritten at every load: mipmaps would go stale
        const std::vector<uint8_t> empty(size_t(densityPixelsPerCell_) * size_t(densityPixelsPerCell_) * 4, 0);
        desc.data = empty.data();
        desc.dataSize = empty.size();
        if (ITextureObject* object = device->createTexture(desc)) {
            geometry->densityTexture = new Texture(name + "_DensityMap", object);
            ResourceManager::instance().addResource(geometry->densityTexture);
            geometry->densityTexture->addRef();
        } else {
            logWrite("Error: terrain detail layer '" + getName() + "': the density texture of " + name +
                     " could not be created\n");
        }
    }
    auto* shape = new LocalGeometryShape(name, geometry);
    if (material_) {
        // Each cell its own copy: its variants name the channels it holds, its sampler its density.
        MaterialDesc desc = material_->description();
        desc.name = name + "_material";
        desc.entityFlag = 0;
        if (geometry->densityTexture) {
            bool replaced = false;
            for (int i = 0; i < desc.customTextureCount; ++i)
                if (densityMapShaderName_ == desc.customTextures[i].name) {
                    desc.customTextures[i].texture = geometry->densityTexture;
                    replaced = true;
                }
            if (!replaced) desc.addCustomTexture(densityMapShaderName_, geometry->densityTexture);
        }
        geometry->material = new DetailCellMaterial(desc);
        geometry->material->addRef();
        shape->addMaterial(geometry->material);
    }
    return shape;
}

void TerrainDetailTransformGroup::unloadCell(LocalGeometryShape& cell) {
    cell.addRenderFlags(SHAPE_NON_RENDERABLE);
    if (auto* geometry = static_cast<TerrainDetailGeometry*>(cell.geometry())) geometry->indexCount = 0;
}

void TerrainDetailTransformGroup::loadCell(LocalGeometryShape& cell) {
    auto* geometry = static_cast<TerrainDetailGeometry*>(cell.geometry());
    const int S = cellsPerSide_, half = S / 2;
    const int cx = cell.cellX + half, cz = cell.cellZ + half;
    const auto nothing = [&] {
        geometry->indexCount = 0;
        cell.addRenderFlags(SHAPE_NON_RENDERABLE);
    };
    if (cx < 0 || cx >= S || cz < 0 || cz >= S) return nothing();
    // The cell's density with the border pixel its neighbours share, one byte a channel (0 or
    // 255), and which channels grow anywhere in it.
    const int D = densityPixelsPerCell_;
    const int W = int(densityMap_.width());
    const uint32_t channels = std::min(densityMap_.channels(), 4u);
    const size_t windowSide = size_t(D) + 2;
    window_.assign(windowSide * windowSide * 4, 0);
    int mask = 0;
    for (int v = D * cz - 1; v <= D * cz + D; ++v) {
        for (int u = D * cx - 1; u <= D * cx + D; ++u) {
            const uint32_t bits =
                densityMap_.readBits(uint32_t(std::clamp(u, 0, W - 1)), uint32_t(std::clamp(v, 0, W - 1)), 0, channels);
            if (!bits) continue;
            mask |= int(bits);
            uint8_t* pixel = &window_[(size_t(v - (D * cz - 1)) * windowSide + size_t(u - (D * cx - 1))) * 4];
            for (uint32_t c = 0; c < channels; ++c)
                if (bits & (1u << c)) pixel[c] = 0xFF;
        }
    }
    if (!mask) return nothing();
    if (defineSets_ && geometry->material) geometry->material->selectChannels(*defineSets_, mask);
    if (geometry->densityTexture && geometry->densityTexture->textureObject()) {
        // Scratch kept by the layer: cells are built while the camera moves, so nothing allocates.
        cellTexels_.resize(size_t(D) * size_t(D) * 4);
        scaleBytesBilinear(window_.data(), uint32_t(windowSide), uint32_t(windowSide), 4, cellTexels_.data(),
                           uint32_t(D), uint32_t(D));
        geometry->densityTexture->textureObject()->updateLevel0(cellTexels_.data(), cellTexels_.size());
    }
    if (!geometry->vertexBuffer) {
        IRenderDevice* device = getRenderDevice();
        const size_t vertices = size_t(cellPixels_ + 1) * size_t(cellPixels_ + 1);
        if (device) geometry->vertexBuffer.reset(device->createVertexBuffer(vertices * sizeof(TerrainVertex), BUFFER_STREAM, nullptr));
    }
    const int N = cellPixels_;
    const uint32_t size = terrain_.size();
    const uint16_t* heights = terrain_.heights().data();
    const float unit = terrain_.heightUnit(), upp = terrain_.unitsPerPixel(), halfExtent = terrain_.halfExtent();
    const float F = upp * 0.1f;
    const auto h = [&](uint32_t c, uint32_t r) { return float(heights[size_t(r) * size + c]) * unit; };
    // The density texture is the (D + 2)-pixel window, cell plus a one-pixel border, scaled to D
    // texels over the same rectangle: the cell's own pixels span D / (D + 2) of it, centred. A
    // narrower span would show only the middle of each cell and break patterns at cell borders.
    const float k = float(D) / float(D + 2);
    std::vector<TerrainVertex>& vertices = vertexScratch_;
    vertices.resize(size_t(N + 1) * size_t(N + 1));
    double heightSum = 0.0;
    for (int r = N * cz; r <= N * cz + N; ++r) {
        const uint32_t ru = std::min(uint32_t(r), size - 1);
        const uint32_t rt = std::max(ru, 1u) - 1, rb = std::min(ru, size - 2) + 1;
        for (int c = N * cx; c <= N * cx + N; ++c) {
            const uint32_t cu = std::min(uint32_t(c), size - 1);
            const uint32_t cl = std::max(cu, 1u) - 1, cr = std::min(cu, size - 2) + 1;
            TerrainVertex& vertex = vertices[size_t(r - N * cz) * size_t(N + 1) + size_t(c - N * cx)];
            vertex.position[0] = upp * (float(cu) - halfExtent);
            vertex.position[1] = h(cu, ru) + terrainOffset_;
            vertex.position[2] = upp * (float(ru) - halfExtent);
            heightSum += vertex.position[1];
            const float gx = F * ((h(cl, rt) + 2 * h(cl, ru) + h(cl, rb)) - (h(cr, rt) + 2 * h(cr, ru) + h(cr, rb)));
            const float gz = F * ((h(cl, rt) + 2 * h(cu, rt) + h(cr, rt)) - (h(cl, rb) + 2 * h(cu, rb) + h(cr, rb)));
            const float kk = 1.0f / (gx * gx + 1.0f + gz * gz);
            vertex.normal[0] = gx * kk, vertex.normal[1] = kk, vertex.normal[2] = gz * kk;
            vertex.weightUV[0] = int16_t(((float(c - N * cx) / float(N) - 0.5f) * k + 0.5f) * 32767.0f);
            vertex.weightUV[1] = int16_t(((float(r - N * cz) / float(N) - 0.5f) * k + 0.5f) * 32767.0f);
        }
    }
    if (geometry->vertexBuffer)
        geometry->vertexBuffer->write(0, vertices.size() * sizeof(TerrainVertex), vertices.data(), true);
    BoundingSphere bounds;
    bounds.center = {(float(cell.cellX) + 0.5f) * cellWorldSize_, float(heightSum / double(vertices.size())),
                     (float(cell.cellZ) + 0.5f) * cellWorldSize_};
    bounds.radius = cellWorldSize_ * 1.4142135f * 1.2f;
    geometry->setBounds(bounds);
    geometry->indexCount = indexCount_;
    cell.invalidateBounds();
    countLoaded();
    cell.setRenderFlags(cell.renderFlags() & ~uint32_t(SHAPE_NON_RENDERABLE));
}

} // namespace talven
