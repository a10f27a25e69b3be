#pragma once
// WindowFrontEnd: the host shown in a window (`brimble --window`).
//
// Start() opens the window (size, vsync and font from the settings section "Window"), and
// adds a frame-start hook that, every frame, draws the scene as the previous frame left it,
// presents it and then reads the window's events, so what a person clicks is what they saw:
// - the pointer events go to the toolkit's pointer (see platform/window/Window.h);
// - Enter clicks the launch dialog's confirm button while the dialog shows it;
// - Escape and the window's close button quit through the normal quit path (status 0: the
//   scripts are told, every object is destroyed in order, the store is saved);
// - a size change reaches the UI roots (they rescale), every camera's pixel size and the
//   position adapters' shared sides when these were the whole screen (or never set), and
//   every adapter is refreshed;
// - minimising or losing focus sends the application pause to every component
//   (GameManager passes it on as Game.OnApplicationPause(true) once the game runs), restoring
//   or regaining focus sends the resume.
// With a screenshot file, the picture drawn after `screenshotFrame` frames is written as a
// PNG; Finish() writes it when the run ended right after that frame, and says when the run
// ended before it.
#include <cstdint>
#include <memory>
#include <string>

namespace brimble {

namespace window {
class Window;
}

struct WindowSettings {
    static inline int Width = 1280;  // the window's size when it opens
    static inline int Height = 720;
    static inline int DesignWidth = 1280;  // the launch screen's design resolution
    static inline int DesignHeight = 720;
    static inline bool VSync = true;  // when frames are paced (not --uncapped)
    static inline std::string FontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
};

// The settings section "Window": Width, Height, DesignWidth, DesignHeight, VSync, FontFile.
void RegisterWindowSettings();

struct WindowFrontEndOptions {
    bool uncapped = false;
    bool hidden = false;
    std::string screenshot;            // empty: none
    int64_t screenshotFrame = 1;       // frames run before the picture
    bool quitAfterScreenshot = false;  // the run ends with status 0 once the picture is written
};

class WindowFrontEnd {
public:
    static std::unique_ptr<WindowFrontEnd> Start(const WindowFrontEndOptions& options, std::string* error);
    ~WindowFrontEnd();

    // At the end of the run: a screenshot still due is drawn and written when the last frame
    // run is its frame; false (with the reason) when it was not written.
    bool Finish(std::string* error);
    bool screenshotWritten() const { return m_shotWritten; }
    window::Window& window() { return *m_window; }

private:
    WindowFrontEnd() = default;
    void Frame();
    // After a size change, in this order: every UI root rescaled; every camera's pixel size,
    // with its view grown so that a world unit keeps its pixels and, when it was centred on
    // the old screen, moved to the new centre; the position adapters' sides when they were
    // the whole screen (or unset); and every adapter refreshed.
    void FollowScreenSize();
    bool Shoot(std::string* error);

    std::unique_ptr<window::Window> m_window;
    WindowFrontEndOptions m_options;
    int m_hook = 0;
    int m_screenWidth = 0, m_screenHeight = 0;
    bool m_shotWritten = false;
    std::string m_shotError;
};

}  // namespace brimble
