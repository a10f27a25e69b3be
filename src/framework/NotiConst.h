#pragma once
// Message names of the bus, manager names and socket event codes. Fixed texts.

namespace brimble {

struct NotiConst {
    static constexpr const char* START_UP = "StartUp";
    static constexpr const char* DISPATCH_MESSAGE = "DispatchMessage";
    static constexpr const char* UPDATE_MESSAGE = "UpdateMessage";
    static constexpr const char* UPDATE_EXTRACT = "UpdateExtract";
    static constexpr const char* UPDATE_DOWNLOAD = "UpdateDownload";
    static constexpr const char* UPDATE_PROGRESS = "UpdateProgress";
    static constexpr const char* RESOURCE_INITED = "ResourceInited";
    static constexpr const char* ERROR_MESSAGE = "ErrorMessage";
    static constexpr const char* RESOURCE_LOADING = "ResourceLoading";
    static constexpr const char* HINT_MESSAGE = "HintMessage";
    static constexpr const char* IO_ERROR_MESSAGE = "IOErrorMessage";
};

// Manager names, in the order the start-up command creates the managers.
struct ManagerName {
    static constexpr const char* Lua = "LuaScriptMgr";
    static constexpr const char* Panel = "PanelManager";
    static constexpr const char* Sound = "SoundManager";
    static constexpr const char* Timer = "TimeManager";
    static constexpr const char* Network = "NetworkManager";
    static constexpr const char* Resource = "ResourceManager";
    static constexpr const char* Thread = "ThreadManager";
    static constexpr const char* ObjectPool = "ObjectPoolManager";
    static constexpr const char* Http = "HttpManager";
    static constexpr const char* Game = "GameManager";
};

// Socket event codes.
struct Protocal {
    static constexpr int Connect = 101;
    static constexpr int Exception = 102;
    static constexpr int Disconnect = 103;
    static constexpr int Message = 104;  // one whole message received; the buffer is its payload
};

}  // namespace brimble
