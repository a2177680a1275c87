-- Scene graph helpers every game gets before its own start-up script. They only use the node
-- functions, so they work on any tree the game builds or loads.

Scenegraph = {}

-- Depth-first search below (and including) a node for the first node with the given name; 0 if none.
function Scenegraph.findNode(root, name)
    if root == nil or root == 0 then
        return 0
    end
    if getName(root) == name then
        return root
    end
    for i = 0, getNumOfChildren(root) - 1 do
        local found = Scenegraph.findNode(getChildAt(root, i), name)
        if found ~= 0 then
            return found
        end
    end
    return 0
end

-- Calls visit(node, depth) for the node and every node below it, parents first.
function Scenegraph.visit(root, visit, depth)
    depth = depth or 0
    visit(root, depth)
    for i = 0, getNumOfChildren(root) - 1 do
        Scenegraph.visit(getChildAt(root, i), visit, depth + 1)
    end
end
