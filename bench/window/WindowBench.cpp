// Frame time of the window beside the same frames headless, on SDL's software renderer:
//   Sprites/<mode>      1,000 sliced sprites of the sample's list atlas, each recoloured
//                       every frame (so every one is refilled), over a 1280 x 720 screen;
//   LaunchDialog/<mode> the launch screen with its dialog, two buttons and the version;
//   ListPanel/<mode>    the sample game's busiest screen: its list panel from list.bnd (a
//                       wrapping grid over a scroll view, a scrolling sprite, an inverse
//                       sliced sprite, a bubble), scrolled by a drag step every frame.
// Headless frames run the engine's frame and refill the widgets' geometry (what the frame
// costs without drawing); window frames also draw, clip and present.
// Run: SDL_RENDER_DRIVER=software xvfb-run -a -s "-screen 0 1280x720x24" build-rel/bench_window
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/WindowFrontEnd.h"
#include "config/ClientSettings.h"
#include "config/ConfigDefaults.h"
#include "framework/Controller.h"
#include "framework/Facade.h"
#include "launch/LaunchScene.h"
#include "launch/MessageHint.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/AssetBundle.h"
#include "platform/engine/Assets.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/skeleton/SkeletonTypes.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/SpriteWidget.h"
#include "platform/toolkit/ToolkitTypes.h"
#include "platform/window/DrawList.h"
#include "platform/window/Window.h"
#include "ui/SceneComponentsLua.h"
#include "ui/UiTypes.h"

using namespace brimble;

namespace {

std::unique_ptr<window::Window> g_window;

window::Window* TheWindow() {
    if (!g_window) {
        setenv("SDL_RENDER_DRIVER", "software", 0);
        window::WindowOptions options;
        options.vsync = false;
        std::string error;
        g_window = window::Window::Open(options, &error);
        if (!g_window) std::fprintf(stderr, "no window: %s\n", error.c_str());
    }
    return g_window.get();
}

void Fresh() {
    engine::Engine::Reset();
    Controller::ClearInstance();
    AppFacade::ClearInstance();
    RestoreConfigDefaults();
    engine::Log::SetStderr(false);
    toolkit::Screen::width = 1280;
    toolkit::Screen::height = 720;
}

std::vector<toolkit::SpriteWidget*> Sprites(int count) {
    std::ifstream in(std::string(BRIMBLE_SOURCE_DIR) + "/sample/game/files/list.bnd/atlas.png", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    auto texture = engine::Texture::FromImageBytes("atlas", bytes, error);
    auto frame = std::make_shared<engine::Sprite>("frame", texture, engine::Rect{0, 0, 60, 40}, engine::Vector2{0.5f, 0.5f},
                                                  engine::Vector4{10, 10, 10, 10});
    auto atlas =
        std::make_shared<engine::SpriteSheet>("atlas", texture, std::vector<std::shared_ptr<engine::Sprite>>{frame});
    std::vector<toolkit::SpriteWidget*> out;
    for (int i = 0; i < count; ++i) {
        auto* o = engine::GameObject::Create("Sprite");
        o->transform().SetLocalPosition({static_cast<float>(20 + (i % 40) * 31), static_cast<float>(20 + (i / 40) * 27), 0});
        auto* s = o->AddComponent<toolkit::SpriteWidget>();
        s->SetAtlas(atlas);
        s->SetSpriteName("frame");
        s->SetType(toolkit::SpriteType::Sliced);
        s->SetDimensions(60, 40);
        s->SetDepth(i % 7);
        out.push_back(s);
    }
    return out;
}

void Frame(bool windowed) {
    engine::Engine::Instance().Step(1.0f / 60);
    if (windowed) {
        g_window->Draw();
        g_window->Present();
        g_window->PumpEvents();
    } else {
        for (const auto& item : window::DrawList::Collect())
            if (item.widget) item.widget->UpdateGeometry();
    }
}

// Each case runs headless (argument 0) or drawn in the window (argument 1).
bool Windowed(const benchmark::State& state) { return state.range(0) != 0; }

// A fresh engine for the case; false (the case skipped) when it wants a window and none opened.
bool Start(benchmark::State& state) {
    if (Windowed(state) && !TheWindow()) {
        state.SkipWithError("no window");
        return false;
    }
    Fresh();
    return true;
}

// Names how the case ran and, in the window, what its last frame drew; then clears the scene.
void Finish(benchmark::State& state) {
    state.SetLabel(Windowed(state) ? "window" : "headless");
    if (Windowed(state)) {
        state.counters["items"] = g_window->stats().items;
        state.counters["triangles"] = g_window->stats().triangles;
    }
    engine::Engine::Reset();
}

void BM_Sprites(benchmark::State& state) {
    const bool windowed = Windowed(state);
    if (!Start(state)) return;
    auto sprites = Sprites(1000);
    float t = 0;
    for (auto _ : state) {
        t += 0.01f;
        for (auto* s : sprites) s->SetColor({1, 1, t - static_cast<int>(t), 1});
        Frame(windowed);
    }
    Finish(state);
}
BENCHMARK(BM_Sprites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LaunchDialog(benchmark::State& state) {
    const bool windowed = Windowed(state);
    if (!Start(state)) return;
    LaunchSceneOptions scene;
    scene.withTerminal = false;
    BuildLaunchScene(scene);
    engine::Engine::Instance().StepFrames(3, 1.0f / 60);
    for (engine::GameObject* child : engine::GameObject::Find("StartUp")->children())
        if (auto* dialog = child->GetComponent<MessageHint>()) {
            ClientSettings::UploadQuestionLink = "http://127.0.0.1:9/report";
            dialog->ShowConfirmMessage("Gateway: Unable to connect to the network", [] {});
        }
    for (auto _ : state) Frame(windowed);
    Finish(state);
}
BENCHMARK(BM_LaunchDialog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ListPanel(benchmark::State& state) {
    const bool windowed = Windowed(state);
    if (!Start(state)) return;
    static const bool types = [] {
        toolkit::ToolkitTypes::Register();
        skeleton::SkeletonTypes::Register();
        RegisterSceneComponentTypes();
        UiTypes::Register();
        return true;
    }();
    (void)types;
    const std::string file = "/tmp/brimble-bench-list-" + std::to_string(::getpid()) + ".bnd";
    engine::WriteBundle(std::string(BRIMBLE_SOURCE_DIR) + "/sample/game/files/list.bnd", file);
    auto bundle = engine::AssetBundle::LoadFromFile(file);
    std::remove(file.c_str());
    auto panelTemplate = bundle ? bundle->LoadAsset<engine::ObjectTemplate>("ListPanel") : nullptr;
    engine::GameObject* panel = panelTemplate ? panelTemplate->Instantiate() : nullptr;
    if (!panel) return state.SkipWithError("the list panel did not load");
    engine::Engine::Instance().StepFrames(3, 1.0f / 60);
    std::vector<toolkit::ScrollView*> views;
    std::vector<engine::GameObject*> stack{panel};
    while (!stack.empty()) {
        engine::GameObject* o = stack.back();
        stack.pop_back();
        if (auto* v = o->GetComponent<toolkit::ScrollView>()) views.push_back(v);
        for (auto* c : o->children()) stack.push_back(c);
    }
    float direction = 4;
    int steps = 0;
    for (auto _ : state) {
        // Up and down the list in drag steps, so cells wrap and refill.
        if (++steps % 200 == 0) direction = -direction;
        for (auto* v : views) v->MoveRelative({0, direction, 0});
        Frame(windowed);
    }
    Finish(state);
}
BENCHMARK(BM_ListPanel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    g_window.reset();
    engine::Engine::Reset();
    return 0;
}
