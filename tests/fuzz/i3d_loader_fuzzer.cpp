// libFuzzer target for the scene loader: any bytes as an i3d file. Runs without a render window,
// so the loader builds no device objects; textures and other files named by the input are not
// found (no file sources), which exercises the paths of missing references too.
#include "file/File.h"
#include "fuzz/FuzzSupport.h"
#include "render/Material.h"
#include "scenegraph/Node.h"
#include "sceneio/I3DLoader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    talven::fuzz::logWhenAsked();
    // Small, uneven pieces: chunk boundaries inside tokens must not matter.
    talven::fuzz::MemoryFile file(data, size, 977);
    delete talven::loadI3DFromFile(file, "fuzz/scene.i3d");
    // Materials are shared across loads; dropping them keeps every run independent.
    talven::MaterialManager::instance().shutdown();
    return 0;
}
