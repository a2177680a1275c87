#include "vegetation/LocalGeometryTransformGroup.h"

#include "base/Log.h"
#include "base/StringUtil.h"
#include "render/RenderContext.h"
#include "render/RenderPass.h"

#include <algorithm>
#include <cmath>

namespace talven {

LocalGeometryShape::LocalGeometryShape(const std::string& name, Geometry* geometry) : Shape(name, geometry) {
    addRenderFlags(SHAPE_RECEIVES_SHADOWS);
}

LocalGeometryShape::~LocalGeometryShape() {
    // The group's grid and lists hold this cell; a group that is itself being destroyed is not
    // found and needs no telling.
    if (groupId_ == 0) return;
    if (Entity* group = EntityRegistry::instance().find(groupId_))
        static_cast<LocalGeometryTransformGroup*>(group)->forgetCell(*this);
}

void CellList::pushBack(LocalGeometryShape* cell) {
    cell->prev_[which] = tail;
    cell->next_[which] = nullptr;
    if (tail) tail->next_[which] = cell;
    else head = cell;
    tail = cell;
    ++count;
}

void CellList::remove(LocalGeometryShape* cell) {
    LocalGeometryShape* prev = cell->prev_[which];
    LocalGeometryShape* next = cell->next_[which];
    if (prev) prev->next_[which] = next;
    else head = next;
    if (next) next->prev_[which] = prev;
    else tail = prev;
    cell->prev_[which] = cell->next_[which] = nullptr;
    --count;
}

LocalGeometryTransformGroup::LocalGeometryTransformGroup(const std::string& name, float cellWorldSize,
                                                         uint32_t objectMask)
    : TransformGroup(name, true), cellWorldSize_(cellWorldSize) {
    // The group decides per cell what is shown; the cells are culled on their own.
    cullOverride = true;
    this->objectMask = objectMask;
    renderListeners.push_back(this);
}

LocalGeometryTransformGroup::~LocalGeometryTransformGroup() { removeListener(renderListeners, this); }

bool LocalGeometryTransformGroup::addLevel(float farDistance, float margin) {
    const float nearDistance = levels_.empty() ? 0.0f : levels_.back().farDistance;
    if (!(farDistance >= nearDistance)) {
        logWrite("Error: detail levels must be added in increasing farDistance order\n");
        return false;
    }
    if (!(cellWorldSize_ > 0.0f) || !std::isfinite(cellWorldSize_) || !std::isfinite(farDistance) ||
        !(margin >= 0.0f) || !std::isfinite(margin)) {
        logWrite("Error: '" + getName() + "': cell size " + formatFloat(cellWorldSize_) + ", distance " +
                 formatFloat(farDistance) + " and margin " + formatFloat(margin) + " give no cell grid\n");
        return false;
    }
    const double wanted = std::trunc(double(farDistance + margin) * 2.0 / cellWorldSize_ + 4.0);
    int count = int(std::min<double>(wanted, kMaxCellsPerSide));
    if (wanted > kMaxCellsPerSide) {
        // The ring shrinks to what the cells made can hold: cells beyond could never be built, and
        // the distance would otherwise still count in the cell arithmetic.
        const float reach = std::max(kMaxReachInCells * cellWorldSize_ - margin, nearDistance);
        logWrite("Warning: '" + getName() + "': view distance " + formatFloat(farDistance) + " over cells of " +
                 formatFloat(cellWorldSize_) + " would need " + formatFloat(float(wanted)) +
                 " cells a side; only " + std::to_string(kMaxCellsPerSide) + " are made, reaching " +
                 formatFloat(reach) + "\n");
        farDistance = reach;
    }
    const int levelIndex = int(levels_.size());
    levels_.emplace_back();
    CellLevel& level = levels_.back();
    level.nearDistance = nearDistance;
    level.farDistance = farDistance;
    level.margin = margin;
    level.count = count;
    level.grid.resize(size_t(count) * count);
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) level.grid[size_t(i) * count + j] = makeCell(levelIndex, i, j);
    return true;
}

LocalGeometryShape* LocalGeometryTransformGroup::makeCell(int levelIndex, int i, int j) {
    const CellLevel& level = levels_[size_t(levelIndex)];
    const std::string cellName = getName() + "_Level" + std::to_string(levelIndex) + "_Shape" + std::to_string(j) +
                                 "_" + std::to_string(i);
    LocalGeometryShape* cell = createCellShape(cellName, levelIndex);
    cell->groupId_ = getId();
    cell->idleTime = 0.0f;
    cell->cellX = level.originX + j;
    cell->cellZ = level.originZ + i;
    cell->visibility = false;
    addChild(cell);
    return cell;
}

void LocalGeometryTransformGroup::forgetCell(LocalGeometryShape& cell) {
    for (CellLevel& level : levels_) {
        const auto slot = std::find(level.grid.begin(), level.grid.end(), &cell);
        if (slot == level.grid.end()) continue;
        if (cell.cellFlags & CELL_PENDING) level.pending.remove(&cell);
        if (cell.cellFlags & CELL_LOADED) level.loaded.remove(&cell);
        *slot = nullptr;
        ++missingCells_;
        logWrite("Warning: '" + getName() + "': its cell '" + cell.name() +
                 "' was destroyed; the cells are the layer's own, it makes a new one\n");
        return;
    }
}

void LocalGeometryTransformGroup::replaceMissingCells() {
    if (missingCells_ == 0) return;
    missingCells_ = 0;
    for (size_t l = 0; l < levels_.size(); ++l) {
        const int count = levels_[l].count;
        for (int i = 0; i < count; ++i)
            for (int j = 0; j < count; ++j)
                if (!levels_[l].grid[size_t(i) * count + j])
                    levels_[l].grid[size_t(i) * count + j] = makeCell(int(l), i, j);
    }
}

void LocalGeometryTransformGroup::refreshCells(int x0, int z0, int width, int height, bool queue) {
    const int64_t x1 = int64_t(x0) + width, z1 = int64_t(z0) + height;
    for (CellLevel& level : levels_) {
        for (LocalGeometryShape* cell : level.grid) {
            if (!cell || cell->cellX < x0 || cell->cellX >= x1 || cell->cellZ < z0 || cell->cellZ >= z1) continue;
            if (cell->cellFlags & CELL_LOADED) {
                markStale(level, *cell);
                if (queue) {
                    cell->cellFlags |= CELL_PENDING;
                    level.pending.pushBack(cell);
                }
            } else if (queue && !(cell->cellFlags & CELL_PENDING)) {
                cell->cellFlags |= CELL_PENDING;
                level.pending.pushBack(cell);
            }
        }
    }
}

void LocalGeometryTransformGroup::markStale(CellLevel& level, LocalGeometryShape& cell) {
    if (cell.cellFlags & CELL_PENDING) {
        level.pending.remove(&cell);
        cell.cellFlags &= ~uint32_t(CELL_PENDING);
    }
    if (cell.cellFlags & CELL_LOADED) level.loaded.remove(&cell);
    cell.visibility = false;
    cell.cellFlags = (cell.cellFlags & ~uint32_t(CELL_LOADED)) | CELL_STALE;
}

void LocalGeometryTransformGroup::actionPerformed(Entity*, int event, int, int) {
    if (event != renderActionId()) return;
    RenderContext* context = renderListenerContext();
    if (!context || context->shadowGeneration || !context->settings) return;
    RenderSettings& settings = *context->settings;
    // Time moves once per frame: further passes of the same frame (reflections) update the grid
    // for their camera without counting the frame's time again.
    const bool newFrame = !visitedOnce_ || settings.frameCounter != lastFrame_;
    const float dt = (visitedOnce_ && newFrame) ? std::max(settings.frameTimeMs, 0.0f) : 0.0f;
    visitedOnce_ = true;
    lastFrame_ = settings.frameCounter;
    if (newFrame) beforeUpdate(dt);
    Matrix4x4 inverse;
    if (!inverseAffine(getWorldMatrix(), &inverse)) return;
    update(transformPoint(context->cameraPosition, inverse), dt);
    const uint32_t loaded = uint32_t(loadedThisUpdate_);
    if (getTypeFlags() & kFoliageTransformGroupBit) {
        settings.stats.foliageCells += loaded;
        settings.stats.totalFoliageCells += loaded;
    } else {
        settings.stats.detailCells += loaded;
        settings.stats.totalDetailCells += loaded;
    }
}

void LocalGeometryTransformGroup::update(const Vector3& camera, float dtMs) {
    loadedThisUpdate_ = 0;
    replaceMissingCells();
    if (!std::isfinite(camera.x) || !std::isfinite(camera.z) || !std::isfinite(dtMs)) return;
    float speed = 0.0f;
    if (dtMs > 0.0f && haveLastCamera_) {
        const float vx = (camera.x - lastCamera_.x) / dtMs, vz = (camera.z - lastCamera_.z) / dtMs;
        speed = std::sqrt(vx * vx + vz * vz);
    }
    lastCamera_ = camera;
    haveLastCamera_ = true;
    bool mayLoad = true;
    for (CellLevel& level : levels_) updateLevel(level, dtMs, speed, camera, mayLoad);
}

void LocalGeometryTransformGroup::loadNow(CellLevel& level, LocalGeometryShape& cell) {
    if (cell.cellFlags & CELL_STALE) {
        unloadCell(cell);
        cell.cellFlags &= ~uint32_t(CELL_STALE);
    }
    loadCell(cell);
    cell.idleTime = 0.0f;
    if (!(cell.cellFlags & CELL_LOADED)) {
        cell.cellFlags |= CELL_LOADED;
        level.loaded.pushBack(&cell);
    }
    if (cell.cellFlags & CELL_PENDING) {
        level.pending.remove(&cell);
        cell.cellFlags &= ~uint32_t(CELL_PENDING);
    }
}

void LocalGeometryTransformGroup::unloadLoaded(CellLevel& level, LocalGeometryShape& cell) {
    if (cell.cellFlags & CELL_PENDING) {
        level.pending.remove(&cell);
        cell.cellFlags &= ~uint32_t(CELL_PENDING);
    }
    unloadCell(cell);
    cell.idleTime = 0.0f;
    cell.visibility = false;
    cell.cellFlags &= ~uint32_t(CELL_LOADED | CELL_STALE);
    level.loaded.remove(&cell);
}

void LocalGeometryTransformGroup::releaseCells() {
    for (CellLevel& level : levels_) {
        while (LocalGeometryShape* cell = level.loaded.front()) unloadLoaded(level, *cell);
        for (LocalGeometryShape*& cell : level.grid) {
            if (!cell) continue;
            // Stale cells still hold their old geometry.
            if (cell->cellFlags & CELL_STALE) unloadCell(*cell);
            if (cell->cellFlags & CELL_PENDING) level.pending.remove(cell);
            cell->cellFlags = 0;
            cell->groupId_ = 0;
            cell = nullptr;
        }
    }
    levels_.clear();
    missingCells_ = 0;
}

void LocalGeometryTransformGroup::scroll(CellLevel& level, int du, int dv) {
    const int count = level.count;
    if (std::abs(du) >= count || std::abs(dv) >= count) {
        while (LocalGeometryShape* cell = level.loaded.front()) unloadLoaded(level, *cell);
        for (LocalGeometryShape* cell : level.grid) {
            cell->cellX += du;
            cell->cellZ += dv;
            cell->visibility = false;
        }
        return;
    }
    auto moved = [&](LocalGeometryShape* cell) {
        if (cell->cellFlags & CELL_LOADED) markStale(level, *cell);
    };
    if (du != 0) {
        for (int i = 0; i < count; ++i) {
            auto rowBegin = level.grid.begin() + ptrdiff_t(i) * count;
            if (du > 0) {
                for (int j = 0; j < du; ++j) {
                    LocalGeometryShape* cell = rowBegin[j];
                    cell->cellX += count;
                    moved(cell);
                }
                std::rotate(rowBegin, rowBegin + du, rowBegin + count);
            } else {
                for (int j = count + du; j < count; ++j) {
                    LocalGeometryShape* cell = rowBegin[j];
                    cell->cellX -= count;
                    moved(cell);
                }
                std::rotate(rowBegin, rowBegin + (count + du), rowBegin + count);
            }
        }
    }
    if (dv != 0) {
        const ptrdiff_t rowSize = count;
        if (dv > 0) {
            for (ptrdiff_t k = 0; k < dv * rowSize; ++k) {
                level.grid[size_t(k)]->cellZ += count;
                moved(level.grid[size_t(k)]);
            }
            std::rotate(level.grid.begin(), level.grid.begin() + dv * rowSize, level.grid.end());
        } else {
            for (ptrdiff_t k = (count + dv) * rowSize; k < count * rowSize; ++k) {
                level.grid[size_t(k)]->cellZ -= count;
                moved(level.grid[size_t(k)]);
            }
            std::rotate(level.grid.begin(), level.grid.begin() + (count + dv) * rowSize, level.grid.end());
        }
    }
}

void LocalGeometryTransformGroup::updateLevel(CellLevel& level, float dt, float speed, const Vector3& camera,
                                              bool& mayLoad) {
    const float C = cellWorldSize_;
    const float R = level.farDistance + level.margin + C;
    const float R2 = R * R;
    const float near2 = level.nearDistance * level.nearDistance;
    const float far2 = (level.farDistance + level.margin) * (level.farDistance + level.margin);
    const int count = level.count;
    if (count <= 0) return;
    // Cell indices in double, and the window held where the grid's origin stays within +-2^29 cells
    // of the group's own: however far away the camera, the origin and the cells' coordinates, which
    // grow by each scroll, cannot overflow.
    constexpr double kOriginLimit = double(1 << 29);
    const auto cellIndex = [](double value, int origin) {
        return int(std::clamp(std::floor(value), -kOriginLimit - origin, kOriginLimit - origin));
    };
    int x0 = cellIndex((double(camera.x) - R - double(level.originX) * C) / C, level.originX);
    int x1 = cellIndex((double(camera.x) + R - double(level.originX) * C) / C, level.originX);
    int z0 = cellIndex((double(camera.z) - R - double(level.originZ) * C) / C, level.originZ);
    int z1 = cellIndex((double(camera.z) + R - double(level.originZ) * C) / C, level.originZ);
    const int du = x0 < 0 ? x0 : (x1 >= count - 1 ? x1 - count + 1 : 0);
    const int dv = z0 < 0 ? z0 : (z1 >= count - 1 ? z1 - count + 1 : 0);
    if (du != 0 || dv != 0) {
        scroll(level, du, dv);
        level.originX += du;
        level.originZ += dv;
        x0 -= du, x1 -= du, z0 -= dv, z1 -= dv;
    }
    x0 = std::max(x0, 0), z0 = std::max(z0, 0);
    x1 = std::min(x1, count - 1), z1 = std::min(z1, count - 1);
    const auto distance2 = [&](const LocalGeometryShape& cell) {
        const float dx = (float(cell.cellX) + 0.5f) * C - camera.x;
        const float dz = (float(cell.cellZ) + 0.5f) * C - camera.z;
        return dx * dx + dz * dz;
    };
    for (int x = x0; x <= x1; ++x) {
        for (int z = z0; z <= z1; ++z) {
            LocalGeometryShape& cell = *level.grid[size_t(z) * count + x];
            const float d2 = distance2(cell);
            if (d2 > R2) continue;
            if (cell.cellFlags & CELL_LOADED) {
                cell.idleTime = 0.0f;
            } else if (near2 <= d2 && d2 < far2) {
                loadNow(level, cell);
            } else if (!(cell.cellFlags & CELL_PENDING)) {
                cell.cellFlags |= CELL_PENDING;
                level.pending.pushBack(&cell);
            }
        }
    }

    level.uploadTimer += dt;
    if (level.pending.count > 0 && mayLoad) {
        const float interval = speed == 0.0f
                                   ? level.maxUploadInterval
                                   : std::min(level.maxUploadInterval, C * 0.8f / (speed * float(level.pending.count)));
        if (level.uploadTimer >= interval) {
            while (LocalGeometryShape* cell = level.pending.front()) {
                level.pending.remove(cell);
                cell->cellFlags &= ~uint32_t(CELL_PENDING);
                if (distance2(*cell) <= R2) {
                    loadNow(level, *cell);
                    mayLoad = false;
                    break;
                }
            }
            level.uploadTimer = 0.0f;
        }
    }

    for (LocalGeometryShape* cell = level.loaded.front(); cell;) {
        LocalGeometryShape* next = level.loaded.nextOf(cell);
        if (cell->idleTime >= level.unloadDelay) {
            unloadLoaded(level, *cell);
        } else {
            const float d2 = distance2(*cell);
            cell->visibility = near2 <= d2 && d2 < far2;
            cell->idleTime += dt;
        }
        cell = next;
    }
}

} // namespace talven
