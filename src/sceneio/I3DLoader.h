#pragma once
// Loading i3d scene files (XML, version 1.5) into a new scene subtree. The file is streamed
// through Expat in 8 KB chunks and objects are built as elements open and close; the document is
// never held as a tree. Main thread only; re-entrant (an onCreate callback may load another scene).

#include <string>

namespace talven {

class File;
class TransformGroup;

// Loads the scene at path through the file sources and returns its root: a new TransformGroup
// named after the i3D element, linked to nothing; the caller owns it. Null when the file cannot be
// opened (no message), has the wrong version, cannot be read or is not well-formed XML, or has no
// Scene; a partly built subtree is destroyed then. Everything else wrong in a file is logged and
// skipped. After a successful load the physics objects of the subtree are registered and the
// onCreate callbacks run in file order, each with its node's entity id; a root they deleted is
// reported as null.
//
// Without a render window the scene is built without device objects (vertex buffers, generated
// single-colour textures): for tools, tests and fuzzing.
TransformGroup* loadI3DFile(const std::string& path);

// The same from an open file; path names the scene for relative file names and the log.
TransformGroup* loadI3DFromFile(File& file, const std::string& path);

// Scene nodes nested deeper than this are not created (their elements are logged once and
// skipped), so a hostile file cannot build a tree whose recursive walks overflow the stack.
constexpr int kMaxSceneNodeDepth = 1000;

// Where foliage and detail layers look for their density maps first (by base name); empty: only
// the paths the scene file gives.
void setTerrainLoadDirectory(const std::string& directory);
const std::string& terrainLoadDirectory();

} // namespace talven
