#pragma once
// TerminalView: shows the launch screen on a text terminal, headless, as a player would see
// it: the labels it is given (version, hint), the logo's animation (the loading state), an
// optional progress bar, and the hint dialog with its buttons, answered from the keyboard.
//
// It is a component that observes what it is given, once per frame (LateUpdate), and prints
// what changed:
// - Lines mode (output piped): one line per visible change, "title: text". A label shows its
//   text while its object is active and nothing otherwise (also once it is destroyed); the
//   dialog shows "dialog: <message> [Retry] [Report]" (its visible buttons) and
//   "dialog: closed" when it goes away, and under it "detail: <what was tried and how it
//   went>" when the message came with one; the progress shows "progress: <text> <n>%"; a fault
//   that stopped the launch (LaunchFault) shows "cause: <text>" under the dialog. Nothing is
//   printed while nothing visible changes.
// - Redraw mode (output on a terminal): the same rows as a block redrawn in place, with a
//   spinner on a playing animation, a progress bar and the keys the dialog answers to.
// - A watched panel shows one row per widget below it, "title/name: [x0,y0 x1,y1]" with the
//   widget's rectangle in the panel's parent space (whole units), a label's text in quotes,
//   and the watch's note for the object (for a wrapping grid's cell: the real index it
//   shows). A widget outside the panel's clip region (or inactive) shows nothing, as a
//   clipped widget does on screen.
// Keys are read without blocking from the input descriptor, when one is given: Enter
// confirms the dialog, R reports (each only while that button shows). L lists what can be
// clicked (the objects whose event listener has a handler, as "1. NoticePanel/Ok", up to
// nine); a digit taps that object of the last list (press, release: a click), taking a new
// list first when there is none; H and then a digit presses and holds it (a long press once
// held long enough) until the next key, which only releases it. All of them go through the
// pointer, as a click on a window would. In redraw mode the block ends with a line naming
// these keys while something can be clicked and no dialog shows. When the input is a
// terminal it is put in raw mode (no echo, no line buffering; Ctrl-C still interrupts) while
// the view is enabled, through device::TerminalMode, which also restores it at exit, on a
// signal that ends the process and around a stop (Ctrl-Z). After a resume (fg) a redraw view
// prints its whole block again at its next render, below what the shell wrote.
// Auto-confirm (for scripted runs, where the input is not a terminal): a dialog showing its
// confirm button is confirmed in the frame after it was first shown, up to N times in all;
// once they are spent, such a dialog stops the launch (stopWhenUnanswered).
//
// What is shown is read by a TerminalScene, without the terminal (TerminalScene.cpp); this
// class prints it (TerminalView.cpp) and answers keys (TerminalViewInput.cpp).
//
// ForProcess(n) picks the modes for this process: redraw when standard output is a (TERM not "dumb")
// terminal, keys when standard input is one, otherwise auto-confirm up to n dialogs and then
// stop when one waits.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "launch/TerminalScene.h"
#include "platform/device/TerminalMode.h"
#include "platform/engine/Component.h"
#include "platform/engine/Object.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"

namespace brimble {

class TerminalView : public engine::Component {
public:
    enum class OutputMode { Lines, Redraw };
    struct Options {
        std::ostream* out = nullptr;  // null: standard output
        OutputMode mode = OutputMode::Lines;
        int inputFd = -1;     // keys are read from here; -1: no keys
        int autoConfirm = 0;  // dialogs to confirm without a key
        int columns = 0;      // redraw line width; 0: asked of widthFd, else 80
        int widthFd = -1;     // a terminal to ask for its width
        // Nobody can answer a dialog (standard input is not a terminal, no window): once the
        // auto-confirms are spent, a dialog waiting for its confirm button stops the launch
        // (LaunchFault, with the dialog's text and detail as the cause).
        bool stopWhenUnanswered = false;
    };
    static Options ForProcess(int autoConfirm);

    TerminalView();
    explicit TerminalView(Options options);
    ~TerminalView() override;

    void WatchLabel(std::string title, engine::WeakRef<toolkit::Label> label);
    void WatchAnimation(std::string title, engine::WeakRef<skeleton::SkeletonAnimation> animation, int track = 0);
    void WatchDialog(engine::WeakRef<MessageHint> dialog);
    // Extra text for a widget's object in a watched panel ("" for none).
    using PanelNote = TerminalScene::PanelNote;
    void WatchPanel(std::string title, engine::WeakRef<toolkit::Panel> panel, PanelNote note = {});

    // The progress row: a text and a fraction from 0 to 1 (clamped). ClearProgress removes it.
    void SetProgress(std::string text, float fraction);
    void ClearProgress();
    // Prints a line of its own (above the block in redraw mode), e.g. a log line; each line of a
    // text of several lines (a traceback) gets a row.
    void PrintLine(const std::string& text);

    int autoConfirmsLeft() const { return m_autoConfirmsLeft; }
    // Observes and prints now (LateUpdate does this every frame).
    void Render();

protected:
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;
    void LateUpdate() override;

private:
    using Row = TerminalRow;
    std::ostream& out() const;
    // Printing (TerminalView.cpp).
    std::vector<std::string> BlockLines(const std::vector<Row>& rows) const;
    void RenderLines(const std::vector<Row>& rows);
    void RenderBlock(const std::vector<Row>& rows, bool force);
    void EraseBlock();
    void ForgetBlockAfterResume();
    int Columns() const;
    // Keys and the pointer (TerminalViewInput.cpp).
    void StopIfUnanswered(const TerminalScene::DialogState& d);
    void ReadKeys();
    void OnKey(char key);
    void ListTargets();
    bool Confirm();
    bool Report();

    Options m_options;
    TerminalScene m_scene;             // what is shown
    std::vector<Row> m_printed;        // lines mode: what each row last printed
    std::vector<std::string> m_block;  // redraw mode: the block on screen
    int m_seenResumes = 0;             // redraw mode: resumes (fg) already redrawn for
    int m_autoConfirmsLeft = 0;
    bool m_autoConfirmDue = false;
    bool m_inputEnded = false;
    std::optional<device::TerminalMode> m_terminal;              // raw mode on the input while enabled
    std::vector<engine::WeakRef<engine::GameObject>> m_targets;  // the last list of clickable objects
    bool m_holdNext = false;                                     // H was pressed: the next digit holds
    bool m_holding = false;                                      // a held press waits for any key
};

}  // namespace brimble
