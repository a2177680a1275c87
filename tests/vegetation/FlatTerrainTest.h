#pragma once
// The ground the detail and foliage tests stand on: a 33 x 33 flat terrain at height 10, one unit a
// sample (4 x 4 cells of 8 samples), with one layer, on the GL device fixture.

#include "support/DeviceDataTest.h"
#include "support/ImageCompare.h"
#include "terrain/TerrainTransformGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talven::test {

class FlatTerrainTest : public DeviceDataTest {
protected:
    // Builds `terrain`; check HasFatalFailure afterwards.
    void buildFlatTerrain() {
        writeGrey("flat.png", 33, [](int, int) { return 10; });
        writeGrey("full.png", 16, [](int, int) { return 255; });
        Image8 detail{2, 2, 3, std::vector<uint8_t>(12, 200)};
        ASSERT_TRUE(writePng(dir / "detail.png", detail));
        TerrainDesc desc;
        desc.heightMapPath = "flat.png";
        desc.unitsPerPixel = 1.0f;
        desc.heightScale = 65535.0f;
        TerrainLayerDesc layer;
        layer.detailMapPath = "detail.png";
        layer.weightMapPath = "full.png";
        layer.unitSize = 4.0f;
        desc.layers = {layer};
        terrain = std::make_unique<TerrainTransformGroup>("land", desc);
        ASSERT_EQ(terrain->terrain().size(), 33u);
    }

    void writeGrey(const std::string& name, int width, const std::function<int(int, int)>& value) {
        Image8 image{width, width, 1, {}};
        for (int r = 0; r < width; ++r)
            for (int c = 0; c < width; ++c) image.pixels.push_back(uint8_t(value(c, r)));
        ASSERT_TRUE(writePng(dir / name, image));
    }

    std::unique_ptr<TerrainTransformGroup> terrain;
};

} // namespace talven::test
