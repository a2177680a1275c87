#pragma once
// Deep copies of node subtrees: transform groups, cameras, lights, shapes, audio sources and LOD
// groups, with their node attributes, physics objects, skinning and character sets. Geometry,
// materials and animation clips are shared with the source; everything else the copy owns.

namespace talven {

class Node;
class TransformGroup;

// The copy of the subtree under `node`, attached nowhere; null when the node is not a
// TransformGroup. The physics objects of the copy still have to be registered with the physics
// context, which this layer cannot see.
TransformGroup* cloneTree(Node& node);

} // namespace talven
