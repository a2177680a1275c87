// Animation and cloning costs.
//
// AnimationUpdate: 200 character sets of 40 nodes, each playing two clips whose tracks have 300
// smooth translation and rotation keys, advanced one 60 Hz frame per iteration. RecomposeFloor
// writes the same 8 000 nodes with precomputed poses (recompose, listeners, invalidation), the work
// any animation must do at least; the aim is AnimationUpdate <= 2 x RecomposeFloor, with no heap
// allocation per frame (allocs_per_frame). sharedClips/0 gives every set clips of its own, /1 lets
// all sets share one source.
//
// Clone: copies a subtree of 2 000 nodes (50 shapes sharing one mesh, 40 bones of a character set,
// the rest plain groups). CreateAndLinkFloor creates and links 2 000 plain groups in the same layout;
// the aim is Clone <= 3 x CreateAndLinkFloor.

#include "scenegraph/CharacterSet.h"
#include "scenegraph/Clone.h"
#include "scenegraph/Node.h"
#include "scenegraph/Shape.h"

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

using namespace talven;

namespace {

constexpr int kSets = 200;
constexpr int kNodesPerSet = 40;
constexpr int kKeys = 300;
constexpr double kFrameMs = 16.666668;

Clip* makeClip(const char* name, float phase) {
    auto* clip = new Clip(name, float(kKeys) * 10.0f);
    for (int n = 0; n < kNodesPerSet; ++n) {
        auto track = std::make_unique<KeyframeTrack>();
        track->nodeIndex = n;
        for (int k = 0; k < kKeys; ++k) {
            Keyframe key;
            key.time = float(k) * 10.0f;
            key.flags = KEY_TRANSLATION | KEY_ROTATION | KEY_SMOOTH_TRANSLATION_IN | KEY_SMOOTH_TRANSLATION_OUT |
                        KEY_SMOOTH_ROTATION_IN | KEY_SMOOTH_ROTATION_OUT;
            const float s = float(k) * 0.1f + phase + float(n);
            key.translation = Vector3(s, 0.5f * s, 1.0f);
            key.rotation = Vector3(0.01f * s, 0.02f * s, 0.0f);
            track->addKeyframe(key);
        }
        track->prepare();
        clip->addTrack(std::move(track));
    }
    return clip;
}

struct Crowd {
    // shared: every set plays the clips of one source, as copies of one character do; otherwise
    // each set has clips of its own (about 160 MB of keys, far beyond the caches).
    explicit Crowd(bool shared) : root(new TransformGroup("crowd", false)) {
        CharacterSetSource* common = nullptr;
        for (int s = 0; s < kSets; ++s) {
            std::vector<Node*> nodes;
            for (int n = 0; n < kNodesPerSet; ++n) {
                auto* node = new TransformGroup("n", false);
                root->addChild(node);
                nodes.push_back(node);
                all.push_back(node);
            }
            auto* set = new CharacterSet("set", common);
            if (!common) {
                set->addClip(makeClip("a", 0.0f));
                set->addClip(makeClip("b", 0.5f));
                if (shared) common = set->source;
            }
            set->bind(nodes.data(), kNodesPerSet);
            for (int t = 0; t < 2; ++t) {
                set->trackEnabled[t] = set->trackClipAssigned[t] = set->trackLoop[t] = true;
                set->trackClipIndex[t] = t;
                set->trackBlendWeight[t] = 0.5f;
                set->trackTime[t] = float(s) * 7.0f;
            }
        }
    }
    ~Crowd() { Entity::destroy(root); }
    TransformGroup* root;
    std::vector<TransformGroup*> all;
};

void BM_AnimationUpdate(benchmark::State& state) {
    Crowd crowd(state.range(0) != 0);
    double now = 1000.0;
    updateCharacterSets(now);
    long allocations = 0;
    for (auto _ : state) {
        now += kFrameMs;
        const long before = g_allocations.load();
        updateCharacterSets(now);
        allocations += g_allocations.load() - before;
    }
    state.counters["allocs_per_frame"] = double(allocations) / double(state.iterations());
    state.counters["nodes"] = double(crowd.all.size());
}
BENCHMARK(BM_AnimationUpdate)->ArgName("sharedClips")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RecomposeFloor(benchmark::State& state) {
    Crowd crowd(true);
    float phase = 0.0f;
    const Vector3 one(1.0f, 1.0f, 1.0f);
    for (auto _ : state) {
        phase += 0.01f;
        for (size_t i = 0; i < crowd.all.size(); ++i) {
            const float s = float(i) * 0.001f + phase;
            crowd.all[i]->applyAnimation(KEY_TRANSLATION | KEY_ROTATION, Vector3(s, 0.5f * s, 1.0f),
                                         Vector3(0.01f * s, 0.02f * s, 0.0f), one, true);
        }
    }
    state.counters["nodes"] = double(crowd.all.size());
}
BENCHMARK(BM_RecomposeFloor)->Unit(benchmark::kMillisecond);

class SharedMesh final : public Geometry {
public:
    SharedMesh() : Geometry("mesh", false) { bounds_ = BoundingSphere(Vector3(), 1.0f); }
    void draw(const GeometryDrawInfo&) override {}
};

constexpr int kCloneNodes = 2000;
constexpr int kShapes = 50;
constexpr int kBones = 40;
constexpr int kGroupsPerBranch = 50;

// 2 000 nodes below one root: branches of 50, the first holding the shapes, the second the bones.
TransformGroup* buildVehicle(Geometry* mesh) {
    auto* root = new TransformGroup("vehicle", false);
    std::vector<Node*> bones;
    int made = 1;
    for (int branch = 0; made < kCloneNodes; ++branch) {
        auto* group = new TransformGroup("branch", false);
        root->addChild(group);
        ++made;
        for (int i = 0; i < kGroupsPerBranch - 1 && made < kCloneNodes; ++i, ++made) {
            TransformGroup* node;
            if (branch == 0 && i < kShapes) {
                node = new Shape("part", mesh);
            } else {
                node = new TransformGroup("node", false);
                if (branch == 1 && int(bones.size()) < kBones) bones.push_back(node);
            }
            node->setTranslation(Vector3(float(i), 0.0f, float(branch)));
            group->addChild(node);
        }
    }
    auto* set = new CharacterSet("skeleton");
    set->addClip(makeClip("walk", 0.0f));
    set->bind(bones.data(), int(bones.size()));
    return root;
}

void BM_Clone(benchmark::State& state) {
    auto* mesh = new SharedMesh();
    mesh->addRef();
    TransformGroup* vehicle = buildVehicle(mesh);
    for (auto _ : state) {
        TransformGroup* copy = cloneTree(*vehicle);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        Entity::destroy(copy);
        state.ResumeTiming();
    }
    state.counters["nodes"] = kCloneNodes;
    Entity::destroy(vehicle);
    mesh->release();
}
BENCHMARK(BM_Clone)->Unit(benchmark::kMillisecond);

void BM_CreateAndLinkFloor(benchmark::State& state) {
    for (auto _ : state) {
        auto* root = new TransformGroup("vehicle");
        int made = 1;
        while (made < kCloneNodes) {
            auto* group = new TransformGroup("branch");
            root->addChild(group);
            ++made;
            for (int i = 0; i < kGroupsPerBranch - 1 && made < kCloneNodes; ++i, ++made) {
                auto* node = new TransformGroup("node");
                node->setTranslation(Vector3(float(i), 0.0f, 0.0f));
                group->addChild(node);
            }
        }
        benchmark::DoNotOptimize(root);
        state.PauseTiming();
        Entity::destroy(root);
        state.ResumeTiming();
    }
    state.counters["nodes"] = kCloneNodes;
}
BENCHMARK(BM_CreateAndLinkFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
