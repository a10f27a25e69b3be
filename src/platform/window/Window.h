#pragma once
// Window: the host's window on SDL2, with its renderer, and the scene drawn into it.
//
// What it promises:
// - Open() makes a resizable window of the given size and title, with a renderer (the one
//   SDL_RENDER_DRIVER names, "software" under Xvfb in CI; vsync when asked and offered),
//   loads the font, and sets toolkit::Screen to the size drawn into. It returns null with
//   the reason in `error` when SDL, the window, the renderer or the font fail.
// - PumpEvents() reads what SDL queued: the left mouse button and motion go to the pointer
//   (Pointer::Down / Move / Up at window pixels; touches arrive as SDL's mouse events from
//   touch), a wheel step moves the scroll view under the pointer (the one on the topmost
//   widget's object or above it, or the one its DragScrollView names) by kWheelStep screen
//   pixels, Enter and Escape go to onKey, the close button to
//   onClose, a size change to toolkit::Screen (the UI roots rescale on their next Update and
//   place their anchors again), and minimising, hiding or losing focus to onPause(true),
//   restoring, showing or regaining it to onPause(false): once per change, never twice in a
//   row the same way.
// - Draw() clears the frame and draws DrawList::Collect() in order: a widget's fill
//   geometry (its vertices through the object's transform, its UVs and colours as the fill
//   made them, a sprite's atlas as the texture) with SDL_RenderGeometry, a label's lines from the font at the label's
//   size on the screen (shrunk to the label's width when the text is wider and it does not
//   resize itself), a button's plate below its caption, and a skeleton animation as a plate
//   with its animation's name and a bar of the time within it; each clipped by its panels.
//   Present() shows it.
// - SavePng() writes what the last Draw() drew as a PNG (written whole to a temporary name
//   beside the file, then renamed).
//
// SDL stays in Window.cpp. Main thread only; one window per process.
#include <functional>
#include <memory>
#include <string>

namespace brimble::window {

struct WindowOptions {
    std::string title = "Brimble";
    int width = 1280, height = 720;
    bool vsync = true;
    bool hidden = false;  // for tests that draw without showing
    std::string fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
};

enum class Key { Enter, Escape };

// Figures of the last Draw().
struct DrawStats {
    int items = 0, triangles = 0, textLines = 0;
};

class Window {
public:
    static std::unique_ptr<Window> Open(const WindowOptions& options, std::string* error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void PumpEvents();
    void Draw();
    void Present();
    bool SavePng(const std::string& path, std::string* error);
    // Asks for a new window size, as a person dragging the window's edge does; the change
    // reaches toolkit::Screen through PumpEvents when the display has made it.
    void Resize(int width, int height);

    int width() const;
    int height() const;
    bool paused() const;
    const DrawStats& stats() const;

    std::function<void(Key)> onKey;
    std::function<void()> onClose;
    std::function<void(bool paused)> onPause;
    static constexpr float kWheelStep = 48;  // screen pixels per wheel step
    // Wheel steps (y > 0 away from the user) at the pointer's last position.
    void Wheel(float x, float y);

    // Pushes an SDL event as a person would cause it (for tests): a left button press or
    // release, a motion, a key, a wheel step or the close button.
    enum class Synthetic { MouseDown, MouseUp, MouseMove, KeyEnter, KeyEscape, Close, Minimise, Restore, Wheel };
    static void Inject(Synthetic kind, int x = 0, int y = 0);

private:
    struct Impl;
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace brimble::window
