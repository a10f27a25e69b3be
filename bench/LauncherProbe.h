#pragma once
// LauncherProbe: the script host of the update benchmarks. It runs no script and only notes
// when the launcher was told to begin (the end of the launch phase's pass).
#include <chrono>
#include <string>

#include "framework/Base.h"
#include "framework/ScriptHost.h"

namespace brimble::bench {

class LauncherProbe : public Manager, public IScriptHost {
public:
    bool initOk = false;
    std::chrono::steady_clock::time_point initOkAt{};
    void StartMain() override {}
    void DoFile(const std::string&) override {}
    void CallFunction(const std::string& module, const std::string& function, const ScriptArgs&) override {
        if (module == "Launcher" && function == "OnInitOK" && !initOk) {
            initOk = true;
            initOkAt = std::chrono::steady_clock::now();
        }
    }
    void Close() override {}
};

}  // namespace brimble::bench
