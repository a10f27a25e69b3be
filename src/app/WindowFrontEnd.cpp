/*
 * Runs the window side of the host from a single hook at the start of a frame. Start opens the
 * window, wires its callbacks to the engine and registers Frame, which draws, takes a due
 * screenshot, presents, pumps events and then lets FollowScreenSize react to a new size. The
 * stored screen size is the shared state behind that last step: it holds the size the scene was
 * last laid out for. The screenshot members tie Frame to Finish, which a caller runs after the
 * loop and before the object is destroyed.
 */
#include "app/WindowFrontEnd.h"

#include <cmath>
#include <vector>

#include "config/SettingsRegistry.h"
#include "framework/AppConst.h"
#include "launch/MessageHint.h"
#include "platform/engine/Camera.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/Screen.h"
#include "platform/toolkit/UIRoot.h"
#include "platform/window/Window.h"
#include "ui/PositionAdapter.h"

namespace brimble {

// Each entry binds a key to the address of a WindowSettings static, so the header's defaults hold
// until something writes through that pointer.
void RegisterWindowSettings() {
    SettingsRegistry::Add("Window", "Width", &WindowSettings::Width, SettingsRegistry::Range(1, 16384));
    SettingsRegistry::Add("Window", "Height", &WindowSettings::Height, SettingsRegistry::Range(1, 16384));
    SettingsRegistry::Add("Window", "DesignWidth", &WindowSettings::DesignWidth, SettingsRegistry::Range(1, 16384));
    SettingsRegistry::Add("Window", "DesignHeight", &WindowSettings::DesignHeight, SettingsRegistry::Range(1, 16384));
    SettingsRegistry::Add("Window", "VSync", &WindowSettings::VSync);
    SettingsRegistry::Add("Window", "FontFile", &WindowSettings::FontFile, SettingsRegistry::NotEmpty());
}

namespace {

// The launch dialog's confirm button, while the dialog shows it.
engine::GameObject* ShownConfirmButton() {
    // The dialog is looked up afresh on each call, so no pointer to it outlives its object. A
    // missing object, component or button gives null.
    engine::GameObject* object = engine::GameObject::Find("MessageHint");
    auto* dialog = object ? object->GetComponent<MessageHint>() : nullptr;
    if (!dialog || !dialog->showing()) return nullptr;
    auto* button = dialog->ButtonConfirm.Get();
    return button && button->gameObject()->activeInHierarchy() ? button->gameObject() : nullptr;
}

// Walks depth first, an object before its children, with no test for active objects, so cameras in
// hidden branches are collected too.
void CollectCameras(engine::GameObject& object, std::vector<engine::Camera*>& out) {
    for (auto* camera : object.GetComponents<engine::Camera>()) out.push_back(camera);
    for (engine::GameObject* child : object.children()) CollectCameras(*child, out);
}

// Parents come before children, so an outer UI root is rescaled ahead of one nested in it.
void CollectRoots(engine::GameObject& object, std::vector<toolkit::UIRoot*>& out) {
    for (auto* root : object.GetComponents<toolkit::UIRoot>()) out.push_back(root);
    for (engine::GameObject* child : object.children()) CollectRoots(*child, out);
}

}  // namespace

void WindowFrontEnd::FollowScreenSize() {
    const int w = toolkit::Screen::width, h = toolkit::Screen::height;
    if (w == m_screenWidth && h == m_screenHeight) return;
    // The old size is kept because the centre test and the whole-screen test below compare against
    // it after the members are overwritten.
    const float oldW = static_cast<float>(m_screenWidth), oldH = static_cast<float>(m_screenHeight);
    m_screenWidth = w;
    m_screenHeight = h;
    auto& engine = engine::Engine::Instance();
    std::vector<engine::GameObject*> tops;
    for (const auto& root : engine.roots())
        if (root && !root->destroyed()) tops.push_back(root.get());
    // The UI roots rescale now rather than in their next Update, so that the cameras and the
    // adapters below work with the placement that will be drawn.
    std::vector<toolkit::UIRoot*> uiRoots;
    for (engine::GameObject* top : tops) CollectRoots(*top, uiRoots);
    for (toolkit::UIRoot* root : uiRoots)
        if (root->isActiveAndEnabled()) root->UpdateScale(true);
    // A camera keeps its world units per pixel (one, for the UI's camera), so the view grows
    // with the screen; one that was centred on the old screen, as the UI's camera is, moves to
    // the new centre (a camera under a UI root has moved with the root already).
    std::vector<engine::Camera*> cameras;
    for (engine::GameObject* top : tops) CollectCameras(*top, cameras);
    for (auto* camera : cameras) {
        // Needs the old pixelHeight, so it must run before the assignment below. Going from 720 to
        // 1080 high turns a size of 360 into 540, and the ratio stays 0.5. A height of 0 skips the
        // division.
        if (camera->pixelHeight > 0)
            camera->orthographicSize *= static_cast<float>(h) / static_cast<float>(camera->pixelHeight);
        camera->pixelWidth = w;
        camera->pixelHeight = h;
        engine::Transform& t = camera->transform();
        const engine::Vector3 p = t.position();
        // Half a unit of tolerance absorbs rounding. With an old screen of 1280x720, a camera at
        // (640, 360) moves to (960, 540) on 1920x1080, while one at (100, 360) stays; z is kept.
        if (std::fabs(p.x - oldW * 0.5f) < 0.5f && std::fabs(p.y - oldH * 0.5f) < 0.5f)
            t.SetPosition({static_cast<float>(w) * 0.5f, static_cast<float>(h) * 0.5f, p.z});
    }
    // Sides that described the whole screen (or were never set) follow it; an area the
    // scripts set inside it stays theirs.
    using PA = PositionAdapter;
    // Left and bottom are 0 in both accepted cases, so only right and top need writing.
    const bool whole = (PA::left == 0 && PA::bottom == 0 && PA::right == oldW && PA::top == oldH) ||
                       (PA::left == 0 && PA::bottom == 0 && PA::right == 0 && PA::top == 0);
    if (whole) {
        PA::right = static_cast<float>(w);
        PA::top = static_cast<float>(h);
    }
    for (engine::GameObject* top : tops)
        if (!top->destroyed()) PA::RefreshAllPositions(&top->transform());
}

std::unique_ptr<WindowFrontEnd> WindowFrontEnd::Start(const WindowFrontEndOptions& options, std::string* error) {
    window::WindowOptions w;
    w.title = AppConst::AppName;
    w.width = WindowSettings::Width;
    w.height = WindowSettings::Height;
    // Either switch turns vsync off: the setting, or an uncapped run.
    w.vsync = WindowSettings::VSync && !options.uncapped;
    w.hidden = options.hidden;
    w.fontFile = WindowSettings::FontFile;
    auto window = window::Window::Open(w, error);
    if (!window) return nullptr;

    std::unique_ptr<WindowFrontEnd> front(new WindowFrontEnd());
    front->m_window = std::move(window);
    front->m_options = options;
    // Read after the window is open, so the first FollowScreenSize returns at once unless the size
    // has changed since.
    front->m_screenWidth = toolkit::Screen::width;
    front->m_screenHeight = toolkit::Screen::height;
    auto& engine = engine::Engine::Instance();
    window::Window& win = *front->m_window;
    // The quitRequested test keeps a later close from replacing the status of a quit already asked
    // for.
    win.onClose = [&engine] {
        engine::Log::Info("window: the close button quits");
        if (!engine.quitRequested()) engine.Quit(0);
    };
    win.onKey = [&engine](window::Key key) {
        if (key == window::Key::Escape) {
            if (!engine.quitRequested()) engine.Quit(0);
        } else if (engine::GameObject* confirm = ShownConfirmButton()) {
            toolkit::Pointer::Click(confirm);
        }
    };
    win.onPause = [&engine](bool paused) { engine.BroadcastPause(paused); };
    WindowFrontEnd* self = front.get();
    // The hook holds a raw pointer, valid because the object stays at one heap address and its
    // destructor removes the hook.
    front->m_hook = engine.AddFrameStartHook([self] { self->Frame(); });
    return front;
}

// A destructor's body runs before its members are destroyed, so the hook is gone before m_window
// is released.
WindowFrontEnd::~WindowFrontEnd() { engine::Engine::Instance().RemoveFrameStartHook(m_hook); }

// Saves what was drawn last, so both callers call Draw first. On failure the reason goes only to
// `error`; Frame copies it to m_shotError for Finish.
bool WindowFrontEnd::Shoot(std::string* error) {
    m_shotWritten = m_window->SavePng(m_options.screenshot, error);
    if (m_shotWritten)
        engine::Log::Info("window: frame " + std::to_string(m_options.screenshotFrame) + " written to " +
                          m_options.screenshot);
    return m_shotWritten;
}

void WindowFrontEnd::Frame() {
    // The frame counter already counts the frame starting now.
    const int64_t done = engine::Engine::Instance().frameCount - 1;
    m_window->Draw();
    // With screenshotFrame 1 this matches when frameCount is 2, at the start of the second frame.
    // A stored error also rules out a second try.
    if (!m_options.screenshot.empty() && !m_shotWritten && m_shotError.empty() && done == m_options.screenshotFrame) {
        std::string error;
        if (!Shoot(&error)) {
            m_shotError = error;
            engine::Log::Error("window: the screenshot was not written: " + error);
        } else if (m_options.quitAfterScreenshot) {
            engine::Engine::Instance().Quit(0);
        }
    }
    m_window->Present();
    m_window->PumpEvents();
    // Follows PumpEvents so that a resize read there is laid out before the next Draw.
    FollowScreenSize();
}

bool WindowFrontEnd::Finish(std::string* error) {
    if (m_options.screenshot.empty() || m_shotWritten) return true;
    if (!m_shotError.empty()) {
        if (error) *error = m_shotError;
        return false;
    }
    // No new frame has started here, so nothing is subtracted, unlike in Frame. If the run ends
    // after 5 frames and frame 5 was wanted, the hook that would have saved it never ran, and it
    // is drawn now.
    const int64_t done = engine::Engine::Instance().frameCount;
    if (done == m_options.screenshotFrame) {
        m_window->Draw();
        return Shoot(error);
    }
    if (error)
        *error = "the run ended after " + std::to_string(done) + " frames, before frame " +
                 std::to_string(m_options.screenshotFrame);
    return false;
}

}  // namespace brimble
