// talven-gltf2i3d [--light-scale FACTOR] in.gltf|in.glb out.i3d: converts a glTF 2.0 scene into an
// i3d scene and its textures beside it. Exit code 0 on success (warnings may be printed), 1 on any
// error, in which case nothing was written.

#include "Gltf2I3d.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--light-scale FACTOR] in.gltf|in.glb out.i3d\n"
                 "Converts a glTF 2.0 scene into an i3d scene and its textures beside it.\n"
                 "  --light-scale FACTOR  multiplies every light's colour (default 1).\n"
                 "Light intensities become the colour a white surface facing the light shows in a glTF viewer:\n"
                 "a sun's lux / pi, a lamp's lumens / 1000 (4 pi candela / 1000). Files from Blender's exporter\n"
                 "have its 683 lm/W undone first: a sun's W/m^2 / pi, a lamp's W / 1000. Exports made in the\n"
                 "exporter's Unitless lighting mode need --light-scale 683.\n",
                 program);
}

} // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "talven-gltf2i3d";
    talven::gltf::ConvertOptions options;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* scale = nullptr;
        if (std::strcmp(arg, "--light-scale") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Error: --light-scale needs a number\n");
                usage(program);
                return 1;
            }
            scale = argv[++i];
        } else if (std::strncmp(arg, "--light-scale=", 14) == 0) {
            scale = arg + 14;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(stderr, "Error: unknown option '%s'\n", arg);
            usage(program);
            return 1;
        } else {
            paths.push_back(arg);
            continue;
        }
        char* end = nullptr;
        const double value = std::strtod(scale, &end);
        if (end == scale || *end != '\0' || !std::isfinite(value) || value <= 0) {
            std::fprintf(stderr, "Error: --light-scale needs a positive number, not '%s'\n", scale);
            return 1;
        }
        options.lightScale = value;
    }
    if (paths.size() != 2) {
        usage(program);
        return 1;
    }
    const talven::gltf::ConvertResult result = talven::gltf::convertFile(paths[0], paths[1], options);
    for (const std::string& line : result.warnings) std::fprintf(stderr, "%s\n", line.c_str());
    if (!result.ok) {
        std::fprintf(stderr, "Error: %s\n", result.error.c_str());
        return 1;
    }
    const size_t files = result.written.size();
    std::printf("Wrote %s (%zu %s)\n", paths[1], files, files == 1 ? "file" : "files");
    return 0;
}
