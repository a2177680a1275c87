// World-transform updates in a tree of 10 000 TransformGroup nodes (fan-out 10, four levels below
// the root, the last level partly filled). Moving the root makes every world matrix stale; moving a
// leaf must only touch the path that went stale, so reading the leaf costs a handful of products and
// reading all other nodes afterwards costs only the cached lookups.

#include "scenegraph/Node.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace talven;

namespace {

constexpr int kNodeCount = 10000;
constexpr int kFanOut = 10;

struct Tree {
    std::unique_ptr<TransformGroup> root;
    std::vector<TransformGroup*> nodes;  // breadth-first; nodes[0] is the root
};

Tree buildTree() {
    Tree tree;
    tree.root = std::make_unique<TransformGroup>("root", false);
    tree.nodes.reserve(kNodeCount);
    tree.nodes.push_back(tree.root.get());
    for (size_t parent = 0; tree.nodes.size() < size_t(kNodeCount); ++parent) {
        for (int i = 0; i < kFanOut && tree.nodes.size() < size_t(kNodeCount); ++i) {
            auto* node = new TransformGroup("n", false);
            const float f = float(tree.nodes.size() % 17);
            node->setTransform({1.0f, 1.0f, 1.0f}, {0.01f * f, 0.02f, 0.0f}, {1.0f + f, 0.5f, -2.0f});
            tree.nodes[parent]->addChild(node);
            tree.nodes.push_back(node);
        }
    }
    return tree;
}

void readAll(const Tree& tree) {
    for (TransformGroup* node : tree.nodes) benchmark::DoNotOptimize(node->getWorldMatrix().m[12]);
}

int countDirty(const Tree& tree) {
    int dirty = 0;
    for (TransformGroup* node : tree.nodes) dirty += node->isWorldDirty() ? 1 : 0;
    return dirty;
}

void moveNode(TransformGroup* node, int64_t step) {
    node->setTranslation({float(step & 7), 0.25f, float((step >> 3) & 7)});
}

// After one more update outside the timed loop: how many world matrices the update made stale.
void reportDirty(benchmark::State& state, const Tree& tree, TransformGroup* moved) {
    readAll(tree);
    moveNode(moved, 12345);
    state.counters["nodes"] = double(tree.nodes.size());
    state.counters["stale_after_move"] = double(countDirty(tree));
}

void BM_MoveRootReadAll(benchmark::State& state) {
    Tree tree = buildTree();
    readAll(tree);
    int64_t step = 0;
    for (auto _ : state) {
        moveNode(tree.root.get(), ++step);
        readAll(tree);
    }
    reportDirty(state, tree, tree.root.get());
}

void BM_MoveLeafReadLeaf(benchmark::State& state) {
    Tree tree = buildTree();
    readAll(tree);
    TransformGroup* leaf = tree.nodes.back();
    int64_t step = 0;
    for (auto _ : state) {
        moveNode(leaf, ++step);
        benchmark::DoNotOptimize(leaf->getWorldMatrix().m[12]);
    }
    reportDirty(state, tree, leaf);
}

void BM_MoveLeafReadAll(benchmark::State& state) {
    Tree tree = buildTree();
    readAll(tree);
    TransformGroup* leaf = tree.nodes.back();
    int64_t step = 0;
    for (auto _ : state) {
        moveNode(leaf, ++step);
        readAll(tree);
    }
    reportDirty(state, tree, leaf);
}

} // namespace

// The leaf updates are far below a millisecond; microseconds keep their digits visible.
BENCHMARK(BM_MoveRootReadAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveLeafReadLeaf)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveLeafReadAll)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
