#pragma once
// A grid of cells that follows the camera: each level is a ring of square cells out to a distance.
// Cells in the visible band load at once, the others (within one more cell) wait in a queue that is
// loaded at a paced rate, and cells out of range unload after a delay, so a camera moving to and fro
// does not rebuild the same cells. The grid of each level is fixed: as the camera moves it is
// rotated and the cells that wrap around take new coordinates, so moving allocates nothing. What a
// cell holds is up to the derived group (terrain detail, foliage), through the three cell operations.

#include "base/Math.h"
#include "scenegraph/Shape.h"

#include <cstdint>
#include <string>
#include <vector>

namespace talven {

class LocalGeometryTransformGroup;
struct RenderContext;

enum CellFlags : uint32_t {
    CELL_STALE = 1,    // the geometry is out of date: unload before the next load
    CELL_LOADED = 2,   // loaded and in its level's loaded list
    CELL_PENDING = 4,  // in its level's pending list
};

class LocalGeometryShape : public Shape {
public:
    LocalGeometryShape(const std::string& name, Geometry* geometry);
    // A cell is a node like any other, so a script can reach and delete it (or delete a node it was
    // moved under): its group then lets go of it and makes a new one at the next update.
    ~LocalGeometryShape() override;

    uint32_t cellFlags = 0;
    float idleTime = 0.0f;  // ms since the loaded cell was last found within range
    int cellX = 0, cellZ = 0;

private:
    friend struct CellList;
    friend class LocalGeometryTransformGroup;
    // The group's entity id rather than a pointer: once the group is gone or going, the lookup
    // finds nothing and the cell has no one to tell.
    int32_t groupId_ = 0;
    // Links of the pending list (0) and the loaded list (1): a cell is in each at most once, so the
    // lists need no storage of their own.
    LocalGeometryShape* prev_[2] = {nullptr, nullptr};
    LocalGeometryShape* next_[2] = {nullptr, nullptr};
};

// An intrusive list of cells, oldest first.
struct CellList {
    explicit CellList(int which) : which(which) {}
    void pushBack(LocalGeometryShape* cell);
    void remove(LocalGeometryShape* cell);
    LocalGeometryShape* front() const { return head; }
    LocalGeometryShape* nextOf(const LocalGeometryShape* cell) const { return cell->next_[which]; }

    int which;
    LocalGeometryShape* head = nullptr;
    LocalGeometryShape* tail = nullptr;
    int count = 0;
};

struct CellLevel {
    float nearDistance = 0.0f, farDistance = 0.0f, margin = 0.0f;
    std::vector<LocalGeometryShape*> grid;  // count x count, row (z) major: slot (i, j) = (originX + j, originZ + i)
    int count = 0;
    int originX = 0, originZ = 0;
    float uploadTimer = 0.0f;
    float maxUploadInterval = 200.0f;
    float unloadDelay = 2000.0f;
    CellList pending{0};
    CellList loaded{1};
};

class LocalGeometryTransformGroup : public TransformGroup, public ActionListener {
public:
    // A level wider than this many cells a side is cut down to it with a warning: a view distance
    // far beyond the cell size would otherwise ask for millions of cell nodes.
    static constexpr int kMaxCellsPerSide = 96;
    // How far a level of the widest grid reaches from the camera, in cells: the grid also holds a
    // ring of two cells on each side for the cells waiting to load.
    static constexpr float kMaxReachInCells = float(kMaxCellsPerSide - 4) / 2.0f;

    LocalGeometryTransformGroup(const std::string& name, float cellWorldSize, uint32_t objectMask);
    ~LocalGeometryTransformGroup() override;
    const char* getClassName() const override { return "LocalGeometryTransformGroup"; }

    // Appends a ring out to farDistance (+ margin) and creates its cells. False (logged) when the
    // distances are out of order or not usable. A ring wider than kMaxCellsPerSide cells is cut to
    // that, and its distance to what those cells reach (logged).
    bool addLevel(float farDistance, float margin);
    // Marks the loaded cells with x0 <= cellX < x0 + width and z0 <= cellZ < z0 + height for reloading.
    // With queue, cells that are not loaded are queued as well (growth wants them built when they
    // come into range; they would be loaded on coming into range anyway).
    void refreshCells(int x0, int z0, int width, int height, bool queue = false);

    // The renderer's visit: works out the camera in local space and the time since the last frame's
    // visit, then updates every level. Shadow passes do nothing.
    void actionPerformed(Entity* source, int event, int a, int b) override;
    // One update with the camera in the node's local space and the milliseconds since the last one.
    void update(const Vector3& camera, float dtMs);

    float cellWorldSize() const { return cellWorldSize_; }
    const std::vector<CellLevel>& levels() const { return levels_; }
    int loadedThisUpdate() const { return loadedThisUpdate_; }

protected:
    // Cell operations, called by the level logic only. loadCell counts what it built with
    // countLoaded().
    virtual void loadCell(LocalGeometryShape& cell) = 0;
    virtual void unloadCell(LocalGeometryShape& cell) = 0;
    virtual LocalGeometryShape* createCellShape(const std::string& name, int levelIndex) = 0;
    // A render visit before the levels update (foliage grows here) with the frame's milliseconds.
    virtual void beforeUpdate(float /*frameTimeMs*/) {}

    void countLoaded() { ++loadedThisUpdate_; }
    // Unloads every cell that holds geometry and forgets them all. A group's destructor runs this
    // while its own parts exist, before it destroys its children: a cell a script took elsewhere
    // lives on, but empty, since what it drew with goes with the group.
    void releaseCells();

    float cellWorldSize_;

private:
    friend class LocalGeometryShape;
    // A cell of slot (i, j) of a level, named after its slot, made a child.
    LocalGeometryShape* makeCell(int levelIndex, int i, int j);
    // A cell is being destroyed: its slot is emptied and it leaves the lists.
    void forgetCell(LocalGeometryShape& cell);
    void replaceMissingCells();
    void updateLevel(CellLevel& level, float dt, float speed, const Vector3& camera, bool& mayLoad);
    void scroll(CellLevel& level, int du, int dv);
    void loadNow(CellLevel& level, LocalGeometryShape& cell);
    void unloadLoaded(CellLevel& level, LocalGeometryShape& cell);
    void markStale(CellLevel& level, LocalGeometryShape& cell);

    std::vector<CellLevel> levels_;
    int missingCells_ = 0;  // empty slots left by destroyed cells, filled at the next update
    int loadedThisUpdate_ = 0;
    Vector3 lastCamera_;
    bool haveLastCamera_ = false;
    uint32_t lastFrame_ = 0;
    bool visitedOnce_ = false;
};

} // namespace talven
