#pragma once
// The resource state machine as its table. Two phases run the same chain: extraction of the
// packaged files, download of the phase's index, update of the changed files; each phase is
// described once (its states, its index file, its hint codes) and NextState decides every
// move from (state, event). GameManager does the work each state asks for.
#include <string>

#include "config/HintTexts.h"
#include "resources/ResourceState.h"

namespace brimble {

struct ResourcePhase {
    const char* name;                   // "launch", "game"
    ResourceState extract;              // extracting the packaged files
    ResourceState download;             // downloading the index
    ResourceState update;               // downloading the changed files
    ResourceState after;                // where the phase ends
    const std::string* indexFile;       // the phase's index (AppConst)
    const std::string* otherIndexFile;  // the other phase's index: its files are kept
    HintCode downloadHint;              // what failed: the index download
    HintCode updateHint;                // what failed: a file download
};

// The phase whose extract, download or update state `state` is; null for the others.
const ResourcePhase* PhaseOf(ResourceState state);
// The phase whose `step` (&ResourcePhase::download, ...) `state` is; null when `state` is not
// that step of a phase (work that belongs to one step finds nothing to do in another).
const ResourcePhase* PhaseAt(ResourceState state, ResourceState ResourcePhase::*step);

enum class ResourceEvent {
    LaunchStarted,  // the host starts the launch phase
    GameStarted,    // the scripts start the game phase
    Extracted,      // the packaged files are in place
    Listed,         // the index is read: the files to update are known
    QueryAsked,     // the scripts are asked whether to update
    QueryAccepted,  // ... and said yes
    AllDownloaded,  // every listed file is current, or the scripts declined the update
    Ready,          // the scripts finished their hint and the files are current
};

// The named moves of the table.
enum class ResourceMove {
    Stay,          // no entry for (state, event): the state does not change
    StartPhase,    // to the phase's extract state
    ToDownload,    // extract -> download
    ToUpdate,      // download -> update
    AskQuery,      // update -> WaitUpdateQuery, the update state remembered
    ResumeUpdate,  // WaitUpdateQuery -> the remembered update state
    Declined,      // WaitUpdateQuery stays; the phase's script functions are released
    EndPhase,      // update -> the phase's end (WaitGameLaunch, WaitFinish)
    Complete,      // -> Initialized
};

struct ResourceTransition {
    ResourceMove move;
    ResourceState to;
};

// The move for `event` in `state`; `remembered` is the update state WaitUpdateQuery
// returns to.
ResourceTransition NextState(ResourceState state, ResourceEvent event, ResourceState remembered);

// The script module whose Update runs each frame in `state` ("Launcher" from the end of
// the launch phase on, "Game" once initialized), or null while the launch phase runs.
const char* FrameScript(ResourceState state);

}  // namespace brimble
