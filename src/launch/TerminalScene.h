#pragma once
// TerminalScene: what the terminal view shows, without the terminal. It holds what it is
// given to watch (labels, animations, the hint dialog, panels, the progress) and reads them
// into rows, one per thing shown, each with the text a player would see now. TerminalView
// prints the rows, in one of its two modes, and answers keys.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/skeleton/SkeletonAnimation.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Panel.h"

namespace brimble {

class MessageHint;

namespace toolkit {
class Button;
}

// A text from outside (server answers, log lines quoting them) made safe to print: control
// characters (escape sequences, bells, carriage returns) would act on the terminal instead of
// showing, so each becomes a space. `keepNewlines` leaves line feeds for plain line output.
std::string TerminalText(std::string text, bool keepNewlines = false);

struct TerminalRow {
    enum class Kind { Label, Animation, Dialog, Detail, Progress, Panel, Cause };
    std::string key;
    std::string text;
    Kind kind = Kind::Label;
    std::size_t index = 0;  // into the labels or animations; panel rows: watch x 4096 + widget
};

class TerminalScene {
public:
    struct DialogState {
        bool showing = false;
        std::string message;
        bool confirm = false, upload = false;
        std::string confirmCaption, uploadCaption;
        std::string detail;  // what was tried and how it went, under the message
    };

    void WatchLabel(std::string title, engine::WeakRef<toolkit::Label> label);
    void WatchAnimation(std::string title, engine::WeakRef<skeleton::SkeletonAnimation> animation, int track);
    void WatchDialog(engine::WeakRef<MessageHint> dialog) { m_dialog = dialog; }
    // Extra text for a widget's object in a watched panel ("" for none).
    using PanelNote = std::function<std::string(const engine::GameObject&)>;
    void WatchPanel(std::string title, engine::WeakRef<toolkit::Panel> panel, PanelNote note);

    // The progress row: a text and a fraction from 0 to 1 (clamped). ClearProgress removes it.
    void SetProgress(std::string text, float fraction);
    void ClearProgress() { m_progressShown = false; }
    bool progressShown() const { return m_progressShown; }
    const std::string& progressText() const { return m_progressText; }
    float progressFraction() const { return m_progressFraction; }

    // The rows as they are now: labels, animations, the dialog, the panels' widgets, the
    // launch fault's cause and the progress. `printed` is what was printed before: a panel
    // row printed then whose widget is gone shows nothing now.
    std::vector<TerminalRow> Observe(const std::vector<TerminalRow>& printed) const;
    DialogState ReadDialog() const;
    // The dialog's buttons while the dialog shows them; null otherwise.
    const toolkit::Button* ConfirmButton() const;
    const toolkit::Button* UploadButton() const;
    // The playing time of an animation row's current entry; negative when none plays.
    float AnimationTime(const TerminalRow& row) const;

private:
    struct LabelWatch {
        std::string title;
        engine::WeakRef<toolkit::Label> label;
    };
    struct AnimationWatch {
        std::string title;
        engine::WeakRef<skeleton::SkeletonAnimation> animation;
        int track;
    };
    struct PanelWatch {
        std::string title;
        engine::WeakRef<toolkit::Panel> panel;
        PanelNote note;
    };
    void ObservePanel(std::size_t index, const std::vector<TerminalRow>& printed, std::vector<TerminalRow>& rows) const;
    void AddPanelRows(std::size_t index, std::vector<TerminalRow>& rows) const;

    std::vector<LabelWatch> m_labels;
    std::vector<AnimationWatch> m_animations;
    std::vector<PanelWatch> m_panels;
    engine::WeakRef<MessageHint> m_dialog;
    bool m_progressShown = false;
    std::string m_progressText;
    float m_progressFraction = 0;
};

}  // namespace brimble
