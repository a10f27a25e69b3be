#pragma once
// The web browser that shows a page over the game.
//
// OpenURL accepts only http and https URLs without white space or control characters. On a
// desktop (DISPLAY or WAYLAND_DISPLAY set) with the desktop's URL opener (xdg-open) on the
// PATH, it starts the opener directly with the URL as its one argument (never through a
// shell, so nothing in the URL is interpreted) and returns without waiting for it. Without
// a display or an opener, as on a server, the URL is written to the log instead.
#include <string>

namespace brimble::device {

enum class OpenResult {
    Opened,    // the opener was started
    Logged,    // no display or no opener: the URL went to the log
    Rejected,  // not an http or https URL; nothing was started
};

class Browser {
public:
    static OpenResult OpenURL(const std::string& url);
    // The opener program: a path, or a name looked up on the PATH. Default "xdg-open".
    static void SetOpener(const std::string& program);
    // Waits for every opener started so far to end (finished ones are also collected at each
    // OpenURL). Returns how many were waited for.
    static int WaitForOpeners();
    // Whether OpenURL would accept the URL.
    static bool IsWebUrl(const std::string& url);
};

}  // namespace brimble::device
