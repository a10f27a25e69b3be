#pragma once
// Wiring of the host program: which settings the settings file may set, which classes the
// start-up command creates, what the scripts can reach, and the first scene.
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/toolkit/InputScript.h"

namespace brimble {

struct HostOptions {
    std::string config, dataRoot, content, logFile;
    bool uncapped = false;
    bool skipLogo = false;
    bool check = false;  // --check: validate settings and content, do not start
    int autoConfirm = 0;
    double maxSeconds = 0;  // 0: no limit
    bool interactive = false;
    bool terminalOutput = false;
    std::vector<toolkit::InputScript::Action> input;  // --input FILE, already parsed
    bool window = false;                              // --window: shown in a window, not on the terminal
};

// Registers every section of the settings file with its owners' settings.
void RegisterHostSettings();
// Creates "HostServices", kept across scene loads: LogTracker, NotificationDelivery and
// WatchAppManager.
void AddHostServices();
// The manager classes of the ten manager names, the script exposures, the component types
// that object templates may name, and the deciphering of script files (part of SetUpHost).
void RegisterHostTypes();
// Registers the script exposures of every host class with LuaManager.
void AddHostBindings();
// Writes the script API reference ("markdown" or "json") of a state with every exposure to
// `out`. Returns 0, 1 when a member has no doc line (each named on `err`), 2 for a bad format.
// The component reference (docs/components.md) of the types templates may name.
int DumpComponents(std::ostream& out);
int DumpApi(const std::string& format, std::ostream& out, std::ostream& err);
// Empty when DIR is a content folder the host can start from (it holds the launch index),
// else one line naming what is wrong.
std::string ContentFault(const std::string& dir);
// `brimble --check`: what keeps the settings (already loaded) and the content folder from
// starting, one line each: the secrets the launch needs, the two indexes, every listed file
// (present, its size and digest), every script (deciphered under Global.KeyValueLua and
// compiled). Empty when there is nothing.
std::vector<std::string> CheckSetup(const std::string& contentDir);
// Sets the engine, the managers, the script exposures and the first scene, and loads it.
void SetUpHost(const HostOptions& options);

}  // namespace brimble
