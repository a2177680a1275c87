// talven-gltf2i3d in.gltf|in.glb out.i3d: converts a glTF 2.0 scene into an i3d scene and its
// textures beside it. Exit code 0 on success (warnings may be printed), 1 on any error, in which
// case nothing was written.

#include "Gltf2I3d.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s in.gltf|in.glb out.i3d\n", argc > 0 ? argv[0] : "talven-gltf2i3d");
        return 1;
    }
    const talven::gltf::ConvertResult result = talven::gltf::convertFile(argv[1], argv[2]);
    for (const std::string& line : result.warnings) std::fprintf(stderr, "%s\n", line.c_str());
    if (!result.ok) {
        std::fprintf(stderr, "Error: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("Wrote %s (%zu files)\n", argv[2], result.written.size());
    return 0;
}
