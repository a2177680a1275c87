#pragma once
// What a terrain is built from: the scene file's terrain element with its defaults applied.

#include <cstdint>
#include <string>
#include <vector>

namespace talven {

struct TerrainLayerDesc {
    float unitSize = 0.0f;  // world size of one repeat of the detail texture
    std::string detailMapName, detailMapPath;
    std::string weightMapName, weightMapPath;
    float plane = 0.0f;     // 0 the default projection, 0.5 "xy", 1 "zy"; only passed to the shader
    bool hasDistanceColor = false;
    uint8_t distanceColor[3] = {0, 0, 0};
};

struct TerrainDesc {
    std::string heightMapName, heightMapPath;
    float unitsPerPixel = 1.6f;
    float heightScale = 6553.6f;   // world height of the 16-bit sample 65535
    float lodBlendStart = 100.0f;
    float lodBlendEnd = 220.0f;
    std::vector<TerrainLayerDesc> layers;
    std::string globalLayerMapName, globalLayerMapPath;
    float globalLayerWeight = 0.15f;
    int lodTextureSize = 512;
    int patchSize = 17;
    float maxLODDistance = 160.0f;
};

} // namespace talven
