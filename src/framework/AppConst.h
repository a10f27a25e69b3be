#pragma once
// Framework settings. Constants are fixed; the others are process-wide settings that the
// settings file and the scripts may change.
#include <string>

namespace brimble {

struct AppConst {
    static inline bool DebugMode = false;  // true: packaged files are never extracted
    static inline bool UpdateMode = true;  // true: the resource server is resolved and updates run
    // true: after a complete update pass, files that the previous index listed and the new
    // one does not are removed from the data folder (resources/UnlistedFiles.h)
    static inline bool RemoveUnlistedFiles = true;
    static inline bool EnableLog = false;
    static constexpr bool LuaByteMode = false;
    static constexpr bool LuaBundleMode = false;
    static constexpr int GameFrameRate = 60;
    static constexpr const char* AppName = "Brimble";
    static constexpr const char* LuaTempDir = "Lua/";
    static constexpr const char* ExtName = ".bnd";
    static inline std::string LAUNCH_FILE_NAME = "gamelaunchfiles.dat";
    static inline std::string GAME_FILE_NAME = "gamefiles.dat";
    static constexpr int TimerInterval = 1;
    static constexpr const char* AppPrefix = "Brimble_";
    static inline std::string UserId;
    static inline int SocketPort = 0;
    static inline std::string SocketAddress;
    static constexpr const char* WebUrl = "http://127.0.0.1:6688/";
    // The application's data path + "/Brimble"; used for the development script folders.
    static std::string FrameworkRoot();
};

}  // namespace brimble
