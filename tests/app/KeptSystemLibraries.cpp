// Keeps the desktop's EGL driver loaded until the window tests exit. With the OpenGL renderer
// SDL loads it (through the GL dispatch library) and unloads it again, and an allocation the
// driver holds is then lost: the leak check at exit reported it without a library name, so
// tests/lsan-suppressions.txt could not skip it. Kept loaded, the driver still holds it.
#include <dlfcn.h>

namespace {

// Null where the driver is not installed: nothing to keep then.
[[maybe_unused]] void* const g_eglDriver = ::dlopen("libEGL_mesa.so.0", RTLD_LAZY | RTLD_NODELETE);

}  // namespace
