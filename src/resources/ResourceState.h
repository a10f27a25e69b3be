#pragma once
#include <cstdint>

#include "platform/engine/EnumNames.h"

namespace brimble {

// The states of the resource state machine. The numbers are part of the scripts' interface.
enum class ResourceState : std::int32_t {
    None = 0,                // not started
    ExtractLaunchFile = 1,   // launch phase: checking the data folder, extracting launch files
    DownloadLaunchFile = 2,  // launch phase: downloading the launch index
    UpdateLaunchFile = 3,    // launch phase: downloading changed launch files
    WaitGameLaunch = 4,      // launcher script running; waiting for it to start the game phase
    ExtractGameFile = 5,     // game phase: extracting packaged game files
    DownloadGameFile = 6,    // game phase: downloading the game index
    UpdateGameFile = 7,      // game phase: downloading changed game files
    WaitFinish = 8,          // game files current; waiting for the scripts to finish their hint
    Initialized = 9,         // resources ready; the game scripts are in control
    WaitUpdateQuery = 10,    // waiting for the scripts' answer to the update query
};

// "None", "ExtractLaunchFile", ...: the names the log and the scripts show.
inline constexpr EnumName<ResourceState> kResourceStateNames[] = {
    {"None", ResourceState::None},
    {"ExtractLaunchFile", ResourceState::ExtractLaunchFile},
    {"DownloadLaunchFile", ResourceState::DownloadLaunchFile},
    {"UpdateLaunchFile", ResourceState::UpdateLaunchFile},
    {"WaitGameLaunch", ResourceState::WaitGameLaunch},
    {"ExtractGameFile", ResourceState::ExtractGameFile},
    {"DownloadGameFile", ResourceState::DownloadGameFile},
    {"UpdateGameFile", ResourceState::UpdateGameFile},
    {"WaitFinish", ResourceState::WaitFinish},
    {"Initialized", ResourceState::Initialized},
    {"WaitUpdateQuery", ResourceState::WaitUpdateQuery},
};
inline const char* ResourceStateName(ResourceState state) { return NameIn(kResourceStateNames, state, "Unknown"); }

}  // namespace brimble
