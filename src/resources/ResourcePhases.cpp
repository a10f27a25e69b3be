/*
 * Holds the two phase descriptions and answers questions about them without keeping any state of
 * its own. The caller passes its current state and an event to NextState, which looks up the phase
 * and returns the move and the state to go to; applying it is up to the caller. The phases differ
 * in data alone, so both run through the same branches.
 */
#include "resources/ResourcePhases.h"

#include "framework/AppConst.h"

namespace brimble {
namespace {

using S = ResourceState;

// The index names are held by address and read when the pointer is followed, so this table does
// not depend on the strings being constructed before it.
const ResourcePhase kLaunch{"launch",
                            S::ExtractLaunchFile,
                            S::DownloadLaunchFile,
                            S::UpdateLaunchFile,
                            S::WaitGameLaunch,
                            &AppConst::LAUNCH_FILE_NAME,
                            &AppConst::GAME_FILE_NAME,
                            HintCode::DownloadLaunchFile,
                            HintCode::UpdateLaunchFile};
// Mirrors the launch phase with the two index files swapped.
const ResourcePhase kGame{"game",
                          S::ExtractGameFile,
                          S::DownloadGameFile,
                          S::UpdateGameFile,
                          S::WaitFinish,
                          &AppConst::GAME_FILE_NAME,
                          &AppConst::LAUNCH_FILE_NAME,
                          HintCode::DownloadGameFile,
                          HintCode::UpdateGameFile};

}  // namespace

// Waiting states belong to no phase, not even the one a phase ends in: WaitGameLaunch gives null.
const ResourcePhase* PhaseOf(ResourceState state) {
    for (const ResourcePhase* phase : {&kLaunch, &kGame})
        if (state == phase->extract || state == phase->download || state == phase->update) return phase;
    return nullptr;
}

// With the download step, DownloadGameFile gives the game phase and UpdateGameFile gives null.
const ResourcePhase* PhaseAt(ResourceState state, ResourceState ResourcePhase::*step) {
    const ResourcePhase* phase = PhaseOf(state);
    return phase && phase->*step == state ? phase : nullptr;
}

ResourceTransition NextState(ResourceState state, ResourceEvent event, ResourceState remembered) {
    using E = ResourceEvent;
    using M = ResourceMove;
    const ResourceTransition stay{M::Stay, state};
    const ResourcePhase* phase = PhaseOf(state);
    switch (event) {
        case E::LaunchStarted: return {M::StartPhase, kLaunch.extract};
        case E::GameStarted: return {M::StartPhase, kGame.extract};
        case E::Extracted:
            if (phase && state == phase->extract) return {M::ToDownload, phase->download};
            return stay;
        case E::Listed:
            if (phase && state == phase->download) return {M::ToUpdate, phase->update};
            return stay;
        case E::QueryAsked: return {M::AskQuery, S::WaitUpdateQuery};
        case E::QueryAccepted:
            if (state == S::WaitUpdateQuery) return {M::ResumeUpdate, remembered};
            return stay;
        case E::AllDownloaded:
            if (phase && state == phase->update) return {M::EndPhase, phase->after};
            if (state == S::WaitUpdateQuery) return {M::Declined, state};
            return stay;
        case E::Ready: return {M::Complete, S::Initialized};
    }
    return stay;
}

// WaitUpdateQuery gives "Launcher" whichever phase asked the query.
const char* FrameScript(ResourceState state) {
    switch (state) {
        case S::None:
        case S::ExtractLaunchFile:
        case S::DownloadLaunchFile:
        case S::UpdateLaunchFile: return nullptr;
        case S::Initialized: return "Game";
        case S::WaitGameLaunch:
        case S::ExtractGameFile:
        case S::DownloadGameFile:
        case S::UpdateGameFile:
        case S::WaitFinish:
        case S::WaitUpdateQuery: return "Launcher";
    }
    return nullptr;
}

}  // namespace brimble
