#pragma once
// The glTF 2.0 to i3d converter: reads a .gltf (with its buffers and images) or a .glb and writes
// an i3d 1.5 scene and the texture files it names into one folder.
//
// Contract:
// - Nothing is written unless the whole conversion succeeds; a failure leaves no i3d and no
//   texture behind and returns its reason in `error` (one line, no trailing newline).
// - Files are only ever written into the folder of the output path; texture names are reduced to
//   plain file names there.
// - The input may only reach files in its own folder: absolute URIs and ".." components are
//   refused, so a hostile file cannot make the converter read elsewhere.
// - What cannot be converted is listed in `warnings`, one line per kind, never dropped silently.
// - Files are written under temporary names carrying the writer's process id
//   ("<name>.gltf2i3d-<pid>.part") and renamed when complete. Each conversion first removes such
//   files from the output folder whose writer no longer runs or that were left a day untouched, so
//   a converter killed while writing leaves nothing behind for long.

#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace talven::gltf {

struct ReadResult {
    bool ok = false;
    std::string error;
};

// Reads the file with the guarded file access above; the model holds the raw bytes of every image
// (nothing is decoded yet).
ReadResult readModel(const std::string& inputPath, tinygltf::Model& model);

struct ConvertResult {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    // Files written, the i3d last.
    std::vector<std::string> written;
};

struct ConvertOptions {
    // Multiplies every light's colour after the conversion from the file's units (finite, > 0).
    double lightScale = 1;
};

// Converts a model read by readModel into outputPath (an .i3d) and its textures beside it.
ConvertResult convertModel(const tinygltf::Model& model, const std::string& outputPath,
                           const ConvertOptions& options = {});

// readModel and convertModel in one.
ConvertResult convertFile(const std::string& inputPath, const std::string& outputPath,
                          const ConvertOptions& options = {});

} // namespace talven::gltf
