// Per-frame costs of the UI components: filling 1,000 inverse sliced sprites, filling 1,000
// scrolling sprites, and WrapContent of a 7 x 4 grid under a dragged scroll view. Each
// iteration is one frame. The counter allocs_per_fill (allocs_per_wrap) is the number of
// heap allocations per fill (per WrapContent) after the first frame: the geometry lists keep
// their capacity, so the target is 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/engine/Assets.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/Widget.h"
#include "ui/InverseSlicedSprite.h"
#include "ui/ScrollingSprite.h"
#include "ui/WrapVerticalGrid.h"

namespace {
std::atomic<long long> g_allocations{0};
}

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace brimble;
using namespace brimble::engine;

namespace {

std::shared_ptr<SpriteSheet> Atlas() {
    auto tex = std::make_shared<Texture>("atlas", 256, 128);
    auto sprite = std::make_shared<Sprite>("s", tex, Rect{0, 0, 60, 40}, Vector2{0.5f, 0.5f}, Vector4{10, 10, 10, 10});
    return std::make_shared<SpriteSheet>("atlas", tex, std::vector<std::shared_ptr<Sprite>>{sprite});
}

template <class T>
void FillSprites(benchmark::State& state, void (*setUp)(T&)) {
    Engine::Reset();
    Log::SetStderr(false);
    auto atlas = Atlas();
    std::vector<T*> sprites;
    for (int i = 0; i < 1000; ++i) {
        auto* s = GameObject::Create("s")->AddComponent<T>();
        s->SetDimensions(200 + i % 7, 100 + i % 5);
        s->SetAtlas(atlas);
        s->SetSpriteName("s");
        setUp(*s);
        s->UpdateGeometry();  // first fill: the lists grow to their size
        sprites.push_back(s);
    }
    long long allocations = 0, fills = 0;
    for (auto _ : state) {
        const long long before = g_allocations.load();
        for (T* s : sprites) {
            s->MarkAsChanged();
            s->UpdateGeometry();
        }
        allocations += g_allocations.load() - before;
        fills += static_cast<long long>(sprites.size());
        benchmark::DoNotOptimize(sprites.back()->geometry().verts.data());
    }
    state.counters["allocs_per_fill"] = static_cast<double>(allocations) / static_cast<double>(fills);
    state.counters["fills_per_frame"] = static_cast<double>(sprites.size());
    state.SetItemsProcessed(fills);
    Engine::Reset();
}

void BM_InverseSlicedFill1000(benchmark::State& state) {
    FillSprites<InverseSlicedSprite>(state, [](InverseSlicedSprite& s) { s.SetType(toolkit::SpriteType::Sliced); });
}
BENCHMARK(BM_InverseSlicedFill1000)->Unit(benchmark::kMicrosecond);

void BM_ScrollingFill1000(benchmark::State& state) {
    FillSprites<ScrollingSprite>(state, [](ScrollingSprite& s) {
        s.SetUvOffset(0.25f);
        s.SetMoving(true);
    });
}
BENCHMARK(BM_ScrollingFill1000)->Unit(benchmark::kMicrosecond);

void BM_WrapContent7x4(benchmark::State& state) {
    Engine::Reset();
    Log::SetStderr(false);
    auto* panelObject = GameObject::Create("Panel");
    auto* panel = panelObject->AddComponent<toolkit::Panel>();
    panel->baseClipRegion = {0, 0, 480, 360};
    auto* view = panelObject->AddComponent<toolkit::ScrollView>();
    auto* gridObject = GameObject::Create("Grid", panelObject);
    auto* grid = gridObject->AddComponent<WrapVerticalGrid>();
    grid->MaxRow = 1000000;
    for (int i = 0; i < 28; ++i) GameObject::Create("cell", gridObject)->AddComponent<toolkit::Widget>();
    long long reported = 0;
    grid->OnItemUpdate = [&reported](GameObject*, int, int real) { reported += real; };
    Engine::Instance().StepFrames(1, 1 / 60.0f);  // Start: collected and laid out
    view->Press(true);
    long long allocations = 0, wraps = 0;
    for (auto _ : state) {
        // One frame's drag: the clip moves and the grid wraps; down 2,000 frames, then back.
        const float dy = (wraps / 2000) % 2 == 0 ? 13.0f : -13.0f;
        const long long before = g_allocations.load();
        view->Drag({0, dy});
        allocations += g_allocations.load() - before;
        ++wraps;
    }
    benchmark::DoNotOptimize(reported);
    state.counters["allocs_per_wrap"] = static_cast<double>(allocations) / static_cast<double>(wraps);
    state.SetItemsProcessed(wraps);
    Engine::Reset();
}
BENCHMARK(BM_WrapContent7x4);

}  // namespace

BENCHMARK_MAIN();
