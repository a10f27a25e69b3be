// The host in a window, under Xvfb with SDL's software renderer (the test command starts
// the display): the launch screen as a person sees it, clicks and keys on it, the close
// button, pause and resume, resizing and screenshots of a chosen frame.
//
// The expected picture of the launch dialog is tests/app/data/launch-dialog.png; run with
// BRIMBLE_WRITE_EXPECTED=1 to write it again after a deliberate change of the drawing.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "ServedGame.h"
#include "app/WindowFrontEnd.h"
#include "config/ClientSettings.h"
#include "config/ConfigDefaults.h"
#include "framework/Controller.h"
#include "framework/Facade.h"
#include "launch/LaunchScene.h"
#include "launch/MessageHint.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/ScrollView.h"
#include "platform/toolkit/UIRoot.h"
#include "platform/window/Window.h"
#include "ui/PositionAdapter.h"
#include "ui/WrapVerticalGrid.h"

using namespace brimble;
using engine::Engine;
using engine::GameObject;
using window::Window;
namespace fs = std::filesystem;

namespace {

const fs::path kExpected = fs::path(BRIMBLE_SOURCE_DIR) / "tests/app/data/launch-dialog.png";

// Counts the application pause notifications it gets.
class PauseRecorder : public engine::Component {
public:
    std::vector<bool> events;
    void OnApplicationPause(bool paused) override { events.push_back(paused); }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        toolkit::Pointer::Reset();
        Controller::ClearInstance();
        AppFacade::ClearInstance();
        RestoreConfigDefaults();
        engine::Log::SetStderr(false);
        toolkit::Screen::width = 1280;
        toolkit::Screen::height = 720;
        dir = fs::temp_directory_path() / ("brimble-window-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        front.reset();
        Engine::Reset();
        toolkit::Pointer::Reset();
        engine::Log::SetStderr(true);
        toolkit::Screen::width = 1280;
        toolkit::Screen::height = 720;
        fs::remove_all(dir);
    }

    void Open(WindowFrontEndOptions options = {}) {
        std::string error;
        front = WindowFrontEnd::Start(options, &error);
        ASSERT_TRUE(front) << error;
    }
    // The launch scene without the terminal, its logo time far from over (no network).
    MessageHint* LaunchScene() {
        LaunchSceneOptions scene;
        scene.withTerminal = false;
        BuildLaunchScene(scene);
        Frames(3);
        for (GameObject* child : GameObject::Find("StartUp")->children())
            if (child->name() == "MessageHint") return child->GetComponent<MessageHint>();
        return nullptr;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Engine::Instance().Step(1.0f / 60);
    }
    // Frames until the condition holds, giving the display a moment between them.
    bool FramesUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 100 && !done(); ++i) {
            Frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // The screen pixel at the centre of a widget-bearing object's caption.
    static SDL_Point CentreOf(const GameObject* object) {
        const toolkit::Label* label = object->GetComponentInChildren<toolkit::Label>();
        auto c = label->worldCorners();
        auto s = toolkit::Screen::FromWorld({(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2, 0});
        return {static_cast<int>(s.x), static_cast<int>(s.y)};
    }

    fs::path dir;
    std::unique_ptr<WindowFrontEnd> front;
};

// Share of pixels whose largest channel difference exceeds `threshold`, or 1 when the
// pictures differ in size or cannot be read.
double DifferingShare(const fs::path& a, const fs::path& b, int threshold) {
    SDL_Surface* sa = IMG_Load(a.c_str());
    SDL_Surface* sb = IMG_Load(b.c_str());
    double share = 1;
    SDL_Surface* ca = sa ? SDL_ConvertSurfaceFormat(sa, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    SDL_Surface* cb = sb ? SDL_ConvertSurfaceFormat(sb, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    if (ca && cb && ca->w == cb->w && ca->h == cb->h) {
        long differing = 0;
        for (int y = 0; y < ca->h; ++y) {
            const auto* ra = static_cast<const Uint8*>(ca->pixels) + y * ca->pitch;
            const auto* rb = static_cast<const Uint8*>(cb->pixels) + y * cb->pitch;
            for (int x = 0; x < ca->w; ++x) {
                int worst = 0;
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(ra[x * 4 + k] - rb[x * 4 + k]));
                if (worst > threshold) ++differing;
            }
        }
        share = static_cast<double>(differing) / (static_cast<double>(ca->w) * ca->h);
    }
    for (SDL_Surface* s : {sa, sb, ca, cb})
        if (s) SDL_FreeSurface(s);
    return share;
}

}  // namespace

TEST_F(WindowTest, LaunchDialogLooksAsExpected) {
    Open();
    MessageHint* dialog = LaunchScene();
    ClientSettings::UploadQuestionLink = "http://127.0.0.1:9/report";
    dialog->ShowConfirmMessage("Gateway: Unable to connect to the network", [] {});
    Frames(2);
    ASSERT_TRUE(dialog->ButtonUpload.Get()->gameObject()->activeInHierarchy());

    const fs::path shot = dir / "launch.png";
    front->window().Draw();
    std::string error;
    ASSERT_TRUE(front->window().SavePng(shot.string(), &error)) << error;
    if (std::getenv("BRIMBLE_WRITE_EXPECTED")) fs::copy_file(shot, kExpected, fs::copy_options::overwrite_existing);
    // Text edges may fall differently with another font build: a small share may differ.
    EXPECT_LT(DifferingShare(shot, kExpected, 48), 0.005) << "compare " << shot << " with " << kExpected;

    // The same picture without the dialog differs where the dialog was.
    dialog->Hide();
    Frames(1);
    front->window().Draw();
    ASSERT_TRUE(front->window().SavePng(shot.string(), &error)) << error;
    EXPECT_GT(DifferingShare(shot, kExpected, 48), 0.005);
}

// A message with a detail shows the detail line under the message and its buttons; the
// same message without one draws no line there.
TEST_F(WindowTest, TheDialogsDetailLineIsDrawnUnderItsMessage) {
    Open();
    MessageHint* dialog = LaunchScene();
    const fs::path with = dir / "detail.png", without = dir / "plain.png";
    std::string error;
    dialog->ShowConfirmMessage(
        "Gateway: Request error", [] {},
        "gate query GET http://gate.brimble.test/Vendrel/ServerInfo: Could not resolve host after 0.0 s");
    Frames(2);
    EXPECT_TRUE(dialog->DetailLabel.Get()->gameObject()->activeInHierarchy());
    front->window().Draw();
    ASSERT_TRUE(front->window().SavePng(with.string(), &error)) << error;
    dialog->Hide();
    dialog->ShowConfirmMessage("Gateway: Request error", [] {});
    Frames(2);
    EXPECT_FALSE(dialog->DetailLabel.Get()->gameObject()->activeInHierarchy());
    front->window().Draw();
    ASSERT_TRUE(front->window().SavePng(without.string(), &error)) << error;
    EXPECT_GT(DifferingShare(with, without, 48), 0.001) << "compare " << with << " with " << without;
}

// The confirm button answers a click at its place and the Enter key; a click beside the
// buttons and Enter without a dialog do nothing.
TEST_F(WindowTest, ConfirmByClickOrEnterRunsTheDialogsAction) {
    Open();
    MessageHint* dialog = LaunchScene();
    int ran = 0;
    dialog->ShowConfirmMessage("Gateway: Unable to connect to the network", [&ran] { ++ran; });
    Frames(2);
    const SDL_Point confirm = CentreOf(dialog->ButtonConfirm.Get()->gameObject());

    Window::Inject(Window::Synthetic::MouseDown, confirm.x + 300, confirm.y);
    Window::Inject(Window::Synthetic::MouseUp, confirm.x + 300, confirm.y);
    Frames(2);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(dialog->showing());

    Window::Inject(Window::Synthetic::MouseDown, confirm.x, confirm.y);
    Window::Inject(Window::Synthetic::MouseUp, confirm.x, confirm.y);
    Frames(2);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(dialog->showing());

    Window::Inject(Window::Synthetic::KeyEnter);
    Frames(2);
    EXPECT_EQ(ran, 1);
    dialog->ShowConfirmMessage("again", [&ran] { ++ran; });
    Frames(1);
    Window::Inject(Window::Synthetic::KeyEnter);
    Frames(2);
    EXPECT_EQ(ran, 2);
    EXPECT_FALSE(dialog->showing());
}

TEST_F(WindowTest, CloseButtonAndEscapeQuitWithStatusZero) {
    for (auto kind : {Window::Synthetic::Close, Window::Synthetic::KeyEscape}) {
        SetUp();
        Open();
        Frames(2);
        EXPECT_FALSE(Engine::Instance().quitRequested());
        Window::Inject(kind);
        Frames(2);
        EXPECT_TRUE(Engine::Instance().quitRequested());
        EXPECT_EQ(Engine::Instance().exitCode(), 0);
        TearDown();
    }
}

// Minimising or losing focus pauses once, restoring or regaining focus resumes once.
TEST_F(WindowTest, MinimiseAndRestoreSendPauseAndResume) {
    Open();
    auto* recorder = GameObject::Create("Recorder")->AddComponent<PauseRecorder>();
    Frames(2);
    recorder->events.clear();  // the display may report the first focus
    for (auto kind : {Window::Synthetic::Minimise, Window::Synthetic::Minimise, Window::Synthetic::Restore,
                      Window::Synthetic::Restore, Window::Synthetic::Minimise})
        Window::Inject(kind);
    Frames(2);
    EXPECT_EQ(recorder->events, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(front->window().paused());
}

TEST_F(WindowTest, ResizingRescalesTheLaunchScreensRootAndMovesTheAdapters) {
    Open();
    LaunchScene();
    // A UI camera over the 1280 x 720 screen and an object kept 20 units from its right side.
    GameObject* cameraObject = GameObject::Create("UICamera");
    cameraObject->transform().SetLocalPosition({640, 360, -10});
    auto* camera = cameraObject->AddComponent<engine::Camera>();
    camera->orthographicSize = 360;
    PositionAdapter::left = PositionAdapter::bottom = 0;
    PositionAdapter::right = 1280;
    PositionAdapter::top = 720;
    GameObject* badge = GameObject::Create("Badge");
    auto* adapter = badge->AddComponent<PositionAdapter>();
    adapter->RootCamera = camera;
    adapter->SetHorizontalConstraint(PositionAdapter::HorizontalSide::Right, 20);
    auto distanceFromRight = [&] {
        const auto s = camera->WorldToScreenPoint(badge->transform().position());
        const auto q = camera->WorldToScreenPoint(badge->transform().position() + engine::Vector3{20, 0, 0});
        return std::pair{s.x, q.x - s.x};
    };
    EXPECT_NEAR(distanceFromRight().first, 1280 - distanceFromRight().second, 0.01);

    auto* root = GameObject::Find("UI Root")->GetComponent<toolkit::UIRoot>();
    EXPECT_FLOAT_EQ(root->transform().lossyScale().x, 1.0f);
    front->window().Resize(640, 480);
    ASSERT_TRUE(FramesUntil([] { return toolkit::Screen::width == 640 && toolkit::Screen::height == 480; }))
        << toolkit::Screen::width << " x " << toolkit::Screen::height;
    Frames(2);
    // Both fit flags: the whole 1280 x 720 design shows, 640 / 1280 = 0.5, centred.
    EXPECT_FLOAT_EQ(root->transform().lossyScale().x, 0.5f);
    EXPECT_FLOAT_EQ(root->transform().position().x, 320.0f);
    EXPECT_FLOAT_EQ(root->transform().position().y, 240.0f);
    // The camera covers the new screen, the sides follow it and the badge keeps its distance.
    EXPECT_EQ(camera->pixelWidth, 640);
    EXPECT_EQ(camera->pixelHeight, 480);
    EXPECT_FLOAT_EQ(PositionAdapter::right, 640.0f);
    EXPECT_FLOAT_EQ(PositionAdapter::top, 480.0f);
    const auto [x, d] = distanceFromRight();
    EXPECT_NEAR(x, 640 - d, 0.01);
    PositionAdapter::left = PositionAdapter::right = PositionAdapter::bottom = PositionAdapter::top = 0;
}

// After resizes of the window, each adapter stands at its distance times the UI root's scale
// from its side of the screen, as drawn: for each fit mode of the root, with a UI camera at
// the screen's centre and one under the root (each with its own four corner adapters), with
// and without the refresh the scripts make after a resize. Sizes follow each other in one
// window, as a person drags its edge again and again.
TEST_F(WindowTest, AfterResizesEveryAdapterStandsAtItsDistanceFromItsSide) {
    struct Fit {
        const char* name;
        bool width, height;
    } fits[] = {{"fit width", true, false}, {"fit height", false, true}, {"fit both", true, true}};
    struct Size {
        int w, h;
    } sizes[] = {{1000, 600}, {1600, 600}, {1280, 720}};
    struct Corner {
        PositionAdapter::HorizontalSide h;
        PositionAdapter::VerticalSide v;
    } corners[] = {{PositionAdapter::HorizontalSide::Left, PositionAdapter::VerticalSide::Top},
                   {PositionAdapter::HorizontalSide::Right, PositionAdapter::VerticalSide::Top},
                   {PositionAdapter::HorizontalSide::Left, PositionAdapter::VerticalSide::Bottom},
                   {PositionAdapter::HorizontalSide::Right, PositionAdapter::VerticalSide::Bottom}};
    for (const Fit& fit : fits)
        for (bool scriptsRefresh : {false, true}) {
            SCOPED_TRACE(std::string(fit.name) + (scriptsRefresh ? ", refreshed by the scripts" : ""));
            SetUp();
            Open();
            GameObject* rootObject = GameObject::Create("UI Root");
            auto* root = rootObject->AddComponent<toolkit::UIRoot>();
            root->manualWidth = 1280;
            root->manualHeight = 720;
            root->fitWidth = fit.width;
            root->fitHeight = fit.height;
            // The UI camera as the docs give it: half the screen's height, over the screen.
            GameObject* screenCamera = GameObject::Create("UICamera");
            screenCamera->transform().SetLocalPosition({640, 360, -10});
            GameObject* rootCamera = GameObject::Create("RootCamera", rootObject);
            std::vector<PositionAdapter*> adapters;
            for (GameObject* cameraObject : {screenCamera, rootCamera}) {
                auto* camera = cameraObject->AddComponent<engine::Camera>();
                camera->orthographicSize = 360;
                for (const Corner& c : corners) {
                    auto* adapter = GameObject::Create("Adapter", rootObject)->AddComponent<PositionAdapter>();
                    adapter->RootCamera = camera;
                    adapter->HorizontalConstraint = c.h;
                    adapter->HorizontalDistance = 30;
                    adapter->VerticalConstraint = c.v;
                    adapter->VerticalDistance = 20;
                    adapters.push_back(adapter);
                }
            }
            PositionAdapter::left = PositionAdapter::bottom = 0;
            PositionAdapter::right = 1280;
            PositionAdapter::top = 720;
            Frames(2);
            PositionAdapter::RefreshAllPositions(&rootObject->transform());
            for (const Size& size : sizes) {
                SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
                front->window().Resize(size.w, size.h);
                ASSERT_TRUE(FramesUntil([&] {
                    return toolkit::Screen::width == size.w && toolkit::Screen::height == size.h;
                })) << toolkit::Screen::width
                    << " x " << toolkit::Screen::height;
                Frames(2);
                if (scriptsRefresh) {
                    PositionAdapter::RefreshAllPositions(&rootObject->transform());
                    Frames(1);
                }
                const float byW = size.w / 1280.0f, byH = size.h / 720.0f;
                const float s = fit.width && fit.height ? std::min(byW, byH) : fit.width ? byW : byH;
                ASSERT_FLOAT_EQ(rootObject->transform().lossyScale().x, s);
                for (PositionAdapter* adapter : adapters) {
                    // Where it is drawn: pixels from the window's top-left corner.
                    const engine::Vector2 at = toolkit::Screen::FromWorld(adapter->transform().position());
                    const bool left = adapter->HorizontalConstraint == PositionAdapter::HorizontalSide::Left;
                    const bool top = adapter->VerticalConstraint == PositionAdapter::VerticalSide::Top;
                    EXPECT_NEAR(at.x, left ? 30 * s : size.w - 30 * s, 0.5)
                        << adapter->RootCamera.Get()->gameObject()->name();
                    EXPECT_NEAR(at.y, top ? 20 * s : size.h - 20 * s, 0.5)
                        << adapter->RootCamera.Get()->gameObject()->name();
                }
            }
            PositionAdapter::left = PositionAdapter::right = PositionAdapter::bottom = PositionAdapter::top = 0;
            TearDown();
        }
}

// A list of 30 entries over 6 recycled cells (one column, 60 units each) in a 240 x 180
// clipping scroll view at the screen's centre; each cell scrolls the view when dragged.
struct ListScene {
    WrapVerticalGrid* grid = nullptr;
    toolkit::ScrollView* view = nullptr;
    std::vector<int> reals;  // every real index reported, in order
    int highest() const { return reals.empty() ? -1 : *std::max_element(reals.begin(), reals.end()); }

    // Cells of 240 x 60 fill their places; smaller ones leave gaps between them.
    explicit ListScene(int cellWidth = 240, int cellHeight = 60) {
        GameObject* centre = GameObject::Create("Centre");
        centre->transform().SetLocalPosition({640, 360, 0});
        GameObject* panelObject = GameObject::Create("List", centre);
        auto* panel = panelObject->AddComponent<toolkit::Panel>();
        panel->clipping = toolkit::Clipping::SoftClip;
        panel->baseClipRegion = {0, 0, 240, 180};
        view = panelObject->AddComponent<toolkit::ScrollView>();
        view->restrictWithinPanel = true;
        GameObject* gridObject = GameObject::Create("Grid", panelObject);
        gridObject->transform().SetLocalPosition({0, 60, 0});
        grid = gridObject->AddComponent<WrapVerticalGrid>();
        grid->ColumnLimit = 1;
        grid->NeedRow = 6;
        grid->MaxRow = 29;
        grid->CellWidth = 240;
        grid->CellHeight = 60;
        for (int i = 0; i < 6; ++i) {
            GameObject* cell = GameObject::Create("Cell" + std::to_string(i), gridObject);
            cell->AddComponent<toolkit::Widget>()->SetDimensions(cellWidth, cellHeight);
            cell->AddComponent<toolkit::DragScrollView>();
        }
        grid->OnItemUpdate = [this](GameObject*, int, int real) { reals.push_back(real); };
    }
};

// Dragging the list up with the mouse scrolls it, and the grid reports the entries that
// come into view; the wheel scrolls it the same way.
TEST_F(WindowTest, DraggingAndTheWheelScrollTheListAndTheGridReportsNewEntries) {
    Open();
    ListScene list;
    Frames(2);
    list.grid->ForceUpdateItems();
    ASSERT_EQ(list.highest(), 5);

    Window::Inject(Window::Synthetic::MouseDown, 640, 400);
    for (int y = 390; y >= 100; y -= 10) {
        Window::Inject(Window::Synthetic::MouseMove, 640, y);
        Frames(1);
    }
    Window::Inject(Window::Synthetic::MouseUp, 640, 100);
    Frames(2);
    EXPECT_GE(list.highest(), 9) << "a 300 pixel drag shows five more entries";
    EXPECT_LE(list.highest(), 29);
    const int afterDrag = list.highest();

    Window::Inject(Window::Synthetic::MouseMove, 640, 360);
    for (int i = 0; i < 5; ++i) Window::Inject(Window::Synthetic::Wheel, 0, -1);  // towards the user
    Frames(2);
    EXPECT_GE(list.highest(), afterDrag + 3) << "five steps of 48 pixels show four more";
}

// The wheel scrolls the list wherever the pointer is inside the list's clip region: over a
// cell, over the gaps between cells (200 x 44 in places of 240 x 60) and over a label of the
// list; not outside it, and not over a dialog drawn above the list.
TEST_F(WindowTest, TheWheelScrollsTheListUnderThePointerAlsoOverTheGapsBetweenCells) {
    struct Case {
        const char* name;
        int x, y;  // window pixels
        bool scrolls;
    } cases[] = {
        {"over a cell", 640, 360, true},
        {"over the gap between two rows", 640, 330, true},
        {"over the gap beside a cell", 750, 360, true},
        {"over a label of the list", 640, 275, true},
        {"outside the list", 640, 100, false},
        {"over a dialog above the list", 700, 330, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Open();
        ListScene list(200, 44);
        GameObject* panelObject = GameObject::Find("List");
        GameObject* header = GameObject::Create("Header", panelObject);
        header->transform().SetLocalPosition({0, 80, 0});
        header->AddComponent<toolkit::Label>()->SetDimensions(200, 16);
        GameObject* dialog = GameObject::Create("Dialog");
        dialog->AddComponent<toolkit::Panel>()->depth = 5;
        GameObject* dialogBox = GameObject::Create("Box", dialog);
        dialogBox->transform().SetLocalPosition({700, 390, 0});
        dialogBox->AddComponent<toolkit::Widget>()->SetDimensions(40, 10);
        Frames(2);
        auto* panel = panelObject->GetComponent<toolkit::Panel>();
        const engine::Vector2 before = panel->clipOffset();
        Window::Inject(Window::Synthetic::MouseMove, c.x, c.y);
        Window::Inject(Window::Synthetic::Wheel, 0, -1);
        Frames(2);
        const engine::Vector2 after = panel->clipOffset();
        EXPECT_EQ(after.y != before.y, c.scrolls) << before.y << " -> " << after.y;
        TearDown();
    }
}

// The picture of frame N, taken while the run goes on or at its end, or an error saying
// the run ended first.
TEST_F(WindowTest, ScreenshotOfFrameN) {
    struct Case {
        int frame, run;
        bool written;
    } cases[] = {{3, 6, true}, {6, 6, true}, {9, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        SetUp();
        WindowFrontEndOptions options;
        options.screenshot = (dir / "shot.png").string();
        options.screenshotFrame = c.frame;
        Open(options);
        LaunchScene();
        Frames(c.run - 3);
        std::string error;
        EXPECT_EQ(front->Finish(&error), c.written) << error;
        EXPECT_EQ(fs::exists(options.screenshot), c.written);
        EXPECT_FALSE(fs::exists(options.screenshot + ".tmp"));
        if (!c.written) {
            EXPECT_NE(error.find("before frame 9"), std::string::npos) << error;
            continue;
        }
        SDL_Surface* s = IMG_Load(options.screenshot.c_str());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->w, 1280);
        EXPECT_EQ(s->h, 720);
        SDL_FreeSurface(s);
        TearDown();
    }
}

namespace {

// A picture in memory, RGBA.
struct Picture {
    int w = 0, h = 0;
    std::vector<Uint8> rgba;
    const Uint8* At(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

Picture Read(SDL_Surface* surface) {
    Picture p;
    SDL_Surface* c = surface ? SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0) : nullptr;
    if (!c) return p;
    p.w = c->w;
    p.h = c->h;
    p.rgba.resize(static_cast<std::size_t>(p.w) * p.h * 4);
    for (int y = 0; y < p.h; ++y)
        std::memcpy(&p.rgba[static_cast<std::size_t>(y) * p.w * 4], static_cast<const Uint8*>(c->pixels) + y * c->pitch,
                    static_cast<std::size_t>(p.w) * 4);
    SDL_FreeSurface(c);
    return p;
}

// The text as the font itself renders it, white over the window's background colour.
Picture FontsOwn(TTF_Font* font, const std::string& text) {
    SDL_Surface* rendered = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255});
    Picture p = Read(rendered);
    if (rendered) SDL_FreeSurface(rendered);
    const Uint8 background[3] = {22, 24, 30};
    for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
        const int a = p.rgba[i + 3];
        for (int k = 0; k < 3; ++k) p.rgba[i + k] = static_cast<Uint8>((255 * a + background[k] * (255 - a) + 127) / 255);
        p.rgba[i + 3] = 255;
    }
    return p;
}

// Pixels of `want` that differ by more than 40 in a channel from `shot` with `want`'s top-left
// corner at (x, y).
long Differing(const Picture& shot, const Picture& want, int x, int y) {
    long n = 0;
    for (int j = 0; j < want.h; ++j)
        for (int i = 0; i < want.w; ++i) {
            const int sx = x + i, sy = y + j;
            if (sx < 0 || sy < 0 || sx >= shot.w || sy >= shot.h) {
                ++n;
                continue;
            }
            const Uint8 *a = shot.At(sx, sy), *b = want.At(i, j);
            int worst = 0;
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
            if (worst > 40) ++n;
        }
    return n;
}

}  // namespace

// Labels as each renderer draws them (SDL's software one, and the OpenGL one a player gets,
// through Mesa under Xvfb) against the same text rendered by the font into a surface: at
// whole and fractional positions, thin and round glyphs, large and small sizes, and texts the
// scripts changed after they were first drawn. A label must match the font's own rendering
// at some position near its centre, and the two renderers must draw it alike.
TEST_F(WindowTest, LabelsAreDrawnAsTheFontRendersThemByEveryRenderer) {
    struct Case {
        std::vector<std::string> texts;  // set in turn, each drawn; the last is compared
        int size;
        float x, y;     // the label's centre, in world units
        int width = 0;  // 0: the label takes its text's size
    } cases[] = {
        {{"ORBIT HOP"}, 44, 640, 640},
        {{"socket: waiting", "socket: got 'echo: hello from orbit hop'"}, 22, 640, 560, 900},
        {{"Gateway: Unable to connect to the network"}, 20, 640.5f, 500},
        {{"iiii llll |||| HHHH OOOO mmmm"}, 17, 333.25f, 440.5f},
        {{"Score 0", "Score 1234567890"}, 31, 900.5f, 380},
        {{"Änderung — naïve café"}, 26, 320, 300.5f},
        {{"3", "2", "1 second left"}, 28, 641, 220},
    };
    std::map<std::string, std::vector<Picture>> drawn;  // by renderer: each case's pixels as drawn
    for (const char* renderer : {"opengl", "software"}) {
        SCOPED_TRACE(renderer);
        SetUp();
        SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, renderer, SDL_HINT_OVERRIDE);
        std::string opened;
        int h = engine::Log::Subscribe([&](auto& m, auto&, engine::LogType) {
            if (m.find(", renderer ") != std::string::npos) opened = m;
        });
        Open();
        engine::Log::Unsubscribe(h);
        ASSERT_NE(opened.find(std::string("renderer ") + renderer), std::string::npos) << opened;
        std::vector<toolkit::Label*> labels;
        for (const Case& c : cases) {
            GameObject* o = GameObject::Create("Label");
            o->transform().SetLocalPosition({c.x, c.y, 0});
            auto* label = o->AddComponent<toolkit::Label>();
            label->SetFontSize(c.size);
            if (c.width)
                label->SetDimensions(c.width, c.size + 8);
            else
                label->SetOverflow(toolkit::Overflow::ResizeFreely);
            labels.push_back(label);
        }
        for (std::size_t step = 0; step < 3; ++step) {
            for (std::size_t i = 0; i < std::size(cases); ++i)
                labels[i]->SetText(cases[i].texts[std::min(step, cases[i].texts.size() - 1)]);
            Frames(2);
            front->window().Draw();
            front->window().Present();
        }
        front->window().Draw();
        // Kept after the test, for a person to look at.
        const fs::path shot = brimble::testing::kBinary / ("window-labels-" + std::string(renderer) + ".png");
        std::string error;
        ASSERT_TRUE(front->window().SavePng(shot.string(), &error)) << error;
        SDL_Surface* loaded = IMG_Load(shot.c_str());
        const Picture picture = Read(loaded);
        SDL_FreeSurface(loaded);
        ASSERT_EQ(picture.w, 1280);

        ASSERT_EQ(TTF_Init(), 0);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.texts.back());
            TTF_Font* font = TTF_OpenFont(WindowSettings::FontFile.c_str(), c.size);
            ASSERT_TRUE(font);
            const Picture want = FontsOwn(font, c.texts.back());
            TTF_CloseFont(font);
            // The best place within three pixels of where the text's centre should be.
            const int cx = static_cast<int>(std::lround(c.x - want.w / 2.0)),
                      cy = static_cast<int>(std::lround(720 - c.y - want.h / 2.0));
            long best = -1;
            int bx = cx, by = cy;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const long n = Differing(picture, want, cx + dx, cy + dy);
                    if (best < 0 || n < best) best = n, bx = cx + dx, by = cy + dy;
                }
            EXPECT_EQ(best, 0) << "pixels unlike the font's own rendering, of " << want.w * want.h << "; see " << shot;
            Picture crop;
            crop.w = want.w;
            crop.h = want.h;
            for (int j = 0; j < want.h; ++j)
                for (int x = 0; x < want.w; ++x)
                    for (int k = 0; k < 4; ++k)
                        crop.rgba.push_back(bx + x < picture.w && by + j < picture.h && bx + x >= 0 && by + j >= 0
                                                ? picture.At(bx + x, by + j)[k]
                                                : 0);
            drawn[renderer].push_back(std::move(crop));
        }
        TTF_Quit();
        TearDown();
    }
    SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
    ASSERT_EQ(drawn["opengl"].size(), drawn["software"].size());
    for (std::size_t i = 0; i < drawn["opengl"].size(); ++i) {
        SCOPED_TRACE(cases[i].texts.back());
        EXPECT_EQ(Differing(drawn["opengl"][i], drawn["software"][i], 0, 0), 0) << "the renderers draw it alike";
    }
}

// Orbit Hop (tests/app/data/orbit-hop), a game of this suite's own, run by the program in its
// window as a player starts it: the test resizes the window (as a person drags its edge) and
// turns the wheel over a gap of the game's list; the picture of a late frame shows the title,
// the status line the scripts changed and the "1 UP" kept at the top right corner each as the
// font renders it, at the size and place the rescaled UI gives them. The program's leaks are
// checked under either renderer.
class WindowGameTest : public ::testing::Test, public brimble::testing::ServedGame {
protected:
    void SetUp() override { Prepare("window-game"); }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(WindowGameTest, OrbitHopResizedAndScrolledByTheWheelOverAGap) {
    ServeFolder(brimble::testing::kSource / "tests/app/data/orbit-hop");
    const fs::path log = dir / "host.out";
    const fs::path shot = brimble::testing::kBinary / "window-orbit-hop.png";  // kept for a person to look at
    fs::remove(shot);
    // The shell's part: find the window, resize it, wait until the game has seen the new size,
    // then the wheel over the gap the game names.
    const std::string then =
        "w=$(xdotool search --sync --name '^Brimble$' | head -1); xdotool windowsize --sync \"$w\" 1000 600; " +
        brimble::testing::WaitForLine(log, "orbit: shown at 1000x600") +
        "; xy=$(grep -o 'shown at 1000x600, gap at [0-9]* [0-9]*' " + brimble::testing::Quote(log) +
        " | head -1 | awk '{print $6, $7}'); xdotool mousemove --window \"$w\" $xy click --repeat 3 --delay 50 5";
    std::string out;
    const int status =
        RunUntil("--window --screenshot " + brimble::testing::Quote(shot) + " --screenshot-frame 700 --max-seconds 120",
                 "orbit: ready", then, &out);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("orbit: shown at 1000x600, gap at 500 316, 1 UP at 969 23"), std::string::npos)
        << "the adapter at 40 x 0.78125 from the right side and 30 x 0.78125 from the top\n"
        << out;
    EXPECT_NE(out.find("orbit: scrolled to entry"), std::string::npos) << "the wheel over the gap\n" << out;
    ASSERT_TRUE(fs::exists(shot)) << out;

    SDL_Surface* loaded = IMG_Load(shot.c_str());
    const Picture picture = Read(loaded);
    if (loaded) SDL_FreeSurface(loaded);
    ASSERT_EQ(picture.w, 1000);
    ASSERT_EQ(picture.h, 600);
    struct Text {
        std::string text;
        int size;      // design units
        float cx, cy;  // its centre, window pixels
    } texts[] = {
        {"ORBIT HOP", 44, 500, 300 - 300 * 0.78125f},
        {"socket: got 'echo: hello from orbit hop'", 22, 500, 300 - 240 * 0.78125f},
        {"1 UP", 24, 1000 - 40 * 0.78125f, 30 * 0.78125f},
    };
    ASSERT_EQ(TTF_Init(), 0);
    for (const Text& t : texts) {
        SCOPED_TRACE(t.text);
        TTF_Font* font = TTF_OpenFont(WindowSettings::FontFile.c_str(), static_cast<int>(std::lround(t.size * 0.78125f)));
        ASSERT_TRUE(font);
        const Picture want = FontsOwn(font, t.text);
        TTF_CloseFont(font);
        const int x = static_cast<int>(std::lround(t.cx - want.w / 2.0)),
                  y = static_cast<int>(std::lround(t.cy - want.h / 2.0));
        long best = -1;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const long n = Differing(picture, want, x + dx, y + dy);
                if (best < 0 || n < best) best = n;
            }
        EXPECT_EQ(best, 0) << "pixels unlike the font's own rendering, of " << want.w * want.h << "; see " << shot;
    }
    TTF_Quit();
}
