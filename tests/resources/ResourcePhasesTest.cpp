// The resource state machine's table, checked row by row against what each phase promises.
#include <gtest/gtest.h>

#include "resources/ResourcePhases.h"

namespace brimble {
namespace {

using S = ResourceState;
using E = ResourceEvent;
using M = ResourceMove;

// The first nine rows follow the normal path from None to Initialized. Both phases use the same
// moves, and the state they start from decides where they lead: ToUpdate ends in UpdateLaunchFile
// or UpdateGameFile. Declined keeps the state just as Stay does, but as a move of its own it lets
// the caller tell a refused query from an event without an entry.
TEST(ResourcePhases, EveryMoveOfBothPhasesAndTheQuery) {
    const struct {
        S from;
        E event;
        M move;
        S to;
    } rows[] = {
        {S::None, E::LaunchStarted, M::StartPhase, S::ExtractLaunchFile},
        {S::ExtractLaunchFile, E::Extracted, M::ToDownload, S::DownloadLaunchFile},
        {S::DownloadLaunchFile, E::Listed, M::ToUpdate, S::UpdateLaunchFile},
        {S::UpdateLaunchFile, E::AllDownloaded, M::EndPhase, S::WaitGameLaunch},
        {S::WaitGameLaunch, E::GameStarted, M::StartPhase, S::ExtractGameFile},
        {S::ExtractGameFile, E::Extracted, M::ToDownload, S::DownloadGameFile},
        {S::DownloadGameFile, E::Listed, M::ToUpdate, S::UpdateGameFile},
        {S::UpdateGameFile, E::AllDownloaded, M::EndPhase, S::WaitFinish},
        {S::WaitFinish, E::Ready, M::Complete, S::Initialized},
        {S::Initialized, E::GameStarted, M::StartPhase, S::ExtractGameFile},  // a restarted game phase
        {S::UpdateGameFile, E::QueryAsked, M::AskQuery, S::WaitUpdateQuery},
        {S::WaitUpdateQuery, E::QueryAccepted, M::ResumeUpdate, S::UpdateGameFile},
        {S::WaitUpdateQuery, E::AllDownloaded, M::Declined, S::WaitUpdateQuery},
        // No entry: the state stays.
        {S::DownloadGameFile, E::Extracted, M::Stay, S::DownloadGameFile},
        {S::WaitFinish, E::Listed, M::Stay, S::WaitFinish},
        {S::UpdateLaunchFile, E::QueryAccepted, M::Stay, S::UpdateLaunchFile},
        {S::Initialized, E::AllDownloaded, M::Stay, S::Initialized},
    };
    for (const auto& r : rows) {
        // The third argument is the same for each row, so rows that do not resume also show that
        // it leaves them alone: WaitFinish with Listed stays WaitFinish and does not become
        // UpdateGameFile.
        const ResourceTransition t = NextState(r.from, r.event, S::UpdateGameFile);
        EXPECT_EQ(t.move, r.move) << ResourceStateName(r.from) << " event " << static_cast<int>(r.event);
        EXPECT_EQ(t.to, r.to) << ResourceStateName(r.from) << " event " << static_cast<int>(r.event);
    }
}

TEST(ResourcePhases, EachPhaseHasItsIndexHintsAndFrameScript) {
    const ResourcePhase* launch = PhaseOf(S::DownloadLaunchFile);
    const ResourcePhase* game = PhaseOf(S::UpdateGameFile);
    ASSERT_NE(launch, nullptr);
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(*launch->indexFile, "gamelaunchfiles.dat");
    EXPECT_EQ(*game->indexFile, "gamefiles.dat");
    EXPECT_EQ(launch->updateHint, HintCode::UpdateLaunchFile);
    EXPECT_EQ(game->downloadHint, HintCode::DownloadGameFile);
    // States between and after the phases belong to neither, so callers must expect null. That
    // includes WaitUpdateQuery, although it is entered from UpdateGameFile and returns there.
    for (S outside : {S::None, S::WaitGameLaunch, S::WaitFinish, S::Initialized, S::WaitUpdateQuery})
        EXPECT_EQ(PhaseOf(outside), nullptr) << ResourceStateName(outside);

    // A step's work finds its phase only in that step.
    EXPECT_EQ(PhaseAt(S::DownloadLaunchFile, &ResourcePhase::download), launch);
    EXPECT_EQ(PhaseAt(S::UpdateGameFile, &ResourcePhase::update), game);
    // UpdateGameFile lies in the game phase, but that phase's download step is a different state,
    // so the result is null where PhaseOf would give the phase.
    EXPECT_EQ(PhaseAt(S::UpdateGameFile, &ResourcePhase::download), nullptr);
    EXPECT_EQ(PhaseAt(S::WaitUpdateQuery, &ResourcePhase::update), nullptr);
    EXPECT_EQ(PhaseAt(S::ExtractLaunchFile, &ResourcePhase::update), nullptr);

    // A state may have no frame script, which is reported as null. The remaining checks compare
    // the text, not the pointer.
    EXPECT_EQ(FrameScript(S::UpdateLaunchFile), nullptr);
    EXPECT_STREQ(FrameScript(S::WaitGameLaunch), "Launcher");
    EXPECT_STREQ(FrameScript(S::WaitUpdateQuery), "Launcher");
    EXPECT_STREQ(FrameScript(S::Initialized), "Game");
}

}  // namespace
}  // namespace brimble
