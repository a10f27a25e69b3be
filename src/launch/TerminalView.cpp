/*
 * Mirrors watched labels, animations, panels and the dialog as terminal text, and turns keys into
 * pointer clicks. In each frame Update reads the keys; later LateUpdate has Observe collect rows,
 * which are printed as changed lines or as a block redrawn in place. Line mode remembers in
 * m_printed the last text of each row, and redraw mode keeps in m_block exactly the lines on
 * screen. Other text has to go through PrintLine, since a foreign line below the block would make
 * the next erase hit the wrong rows. Watched objects are looked up through weak references at each
 * use, so they may vanish between frames.
 */
#include "launch/TerminalView.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "framework/LaunchFault.h"
#include "launch/MessageHint.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/PointerTargets.h"
#include "platform/toolkit/Widget.h"
#include "platform/toolkit/TextMetrics.h"

namespace brimble {

using engine::GameObject;

// The block's last line while keys are read and something can be clicked.
constexpr const char* kKeysLine = "keys: [L] list what can be clicked  [1-9] tap it  [H] then [1-9] hold it";

namespace {

// Texts shown here come from outside (server answers, log lines quoting them): control
// characters (escape sequences, bells, carriage returns) would act on the terminal instead of
// showing, so each becomes a space. `keepNewlines` leaves line feeds for plain line output.
std::string Printable(std::string text, bool keepNewlines) {
    for (char& c : text) {
        // Compared as unsigned: where char is signed, the bytes of a UTF-8 character would be
        // negative and count as control characters. An escape followed by "[2J" comes out as a
        // space and "[2J".
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 || b == 0x7f) && !(keepNewlines && c == '\n')) c = ' ';
    }
    return text;
}

// Line feeds become spaces too, so the result takes one row, which the line counting of the block
// relies on.
std::string OneLine(std::string text) { return Printable(std::move(text), false); }

// Having the component is not enough: an inactive ancestor hides it as well.
bool ObjectShows(const engine::Component* c) {
    return c && c->gameObject() && !c->gameObject()->destroyed() && c->gameObject()->activeInHierarchy();
}

// Looks at the given label first, then at the button's own caption. The fallback serves only when
// neither exists; an existing label with empty text gives an empty caption.
std::string CaptionOf(const toolkit::Label* label, const toolkit::Button* button, const char* fallback) {
    if (label) return OneLine(label->text());
    if (const toolkit::Label* caption = button ? button->caption() : nullptr) return OneLine(caption->text());
    return fallback;
}

}  // namespace

// ---------------------------------------------------------------- view

TerminalView::Options TerminalView::ForProcess(int autoConfirm) {
    Options options;
    // A pipe, a file or a terminal without cursor control (TERM=dumb) gets plain lines.
    const char* term = std::getenv("TERM");
    const bool outputIsTerminal = isatty(STDOUT_FILENO) == 1 && !(term && std::string(term) == "dumb");
    const bool inputIsTerminal = isatty(STDIN_FILENO) == 1;
    options.mode = outputIsTerminal ? OutputMode::Redraw : OutputMode::Lines;
    options.widthFd = outputIsTerminal ? STDOUT_FILENO : -1;
    options.inputFd = inputIsTerminal ? STDIN_FILENO : -1;
    // Automatic confirming is for runs without a keyboard, so a terminal as input turns it off. A
    // negative count becomes 0.
    options.autoConfirm = inputIsTerminal ? 0 : std::max(autoConfirm, 0);
    return options;
}

// The present resume count is taken as already seen, so stops before this view existed do not
// matter. The confirm count is clamped again because options need not come from ForProcess.
TerminalView::TerminalView(Options options)
    : m_options(options), m_seenResumes(device::TerminalMode::Resumes()), m_autoConfirmsLeft(std::max(options.autoConfirm, 0)) {}

TerminalView::TerminalView() : TerminalView(Options{}) {}

TerminalView::~TerminalView() = default;

// Callers also test m_options.out themselves: the cursor is hidden and shown only when writing to
// standard output, not to a stream that was handed in.
std::ostream& TerminalView::out() const { return m_options.out ? *m_options.out : std::cout; }

void TerminalView::WatchLabel(std::string title, engine::WeakRef<toolkit::Label> label) {
    m_labels.push_back({std::move(title), label});
}

void TerminalView::WatchAnimation(std::string title, engine::WeakRef<skeleton::SkeletonAnimation> animation, int track) {
    m_animations.push_back({std::move(title), animation, track});
}

void TerminalView::WatchDialog(engine::WeakRef<MessageHint> dialog) { m_dialog = dialog; }

void TerminalView::SetProgress(std::string text, float fraction) {
    m_progressShown = true;
    m_progressText = OneLine(std::move(text));
    // Clamping alone would let NaN through, and turning that into an integer later is undefined.
    // So 1.7 becomes 1, while NaN and infinity become 0.
    m_progressFraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
}

// The text and fraction stay stored but are not read while the flag is off.
void TerminalView::ClearProgress() { m_progressShown = false; }

void TerminalView::OnEnable() {
    // Exists from here until OnDisable, and only when there is an input to read keys from.
    if (m_options.inputFd >= 0) m_terminal.emplace(m_options.inputFd);
}

void TerminalView::OnDisable() {
    m_terminal.reset();
    // The last picture stays on screen with the cursor below it, shown again; without the key
    // help, since no key is read any more.
    if (m_options.mode == OutputMode::Redraw && !m_block.empty() && m_block.back() == kKeysLine) {
        // Must come before pop_back: the erase moves up by the size of m_block, which still has to
        // count the key line.
        EraseBlock();
        m_block.pop_back();
        for (const auto& line : m_block) out() << line << "\n";
        out().flush();
    }
    if (!m_options.out && device::TerminalMode::CursorHidden()) {
        device::TerminalMode::ShowCursor(out());
        out().flush();
    }
    // Forgotten, so enabling the view again starts a new block below instead of erasing the lines
    // left here.
    m_block.clear();
}

// ---------------------------------------------------------------- observing

TerminalView::DialogState TerminalView::ReadDialog() const {
    DialogState d;
    const MessageHint* hint = m_dialog.Get();
    // Both tests are needed: the dialog may be marked as showing while a parent object is
    // inactive. In each of these cases the default state is returned.
    if (!hint || !hint->showing() || !ObjectShows(hint)) return d;
    d.showing = true;
    const toolkit::Label* message = hint->HintLabel.Get();
    d.message = message ? OneLine(message->text()) : std::string();
    const toolkit::Button* confirm = hint->ButtonConfirm.Get();
    const toolkit::Button* upload = hint->ButtonUpload.Get();
    // ShowMessage activates just the buttons its message wants, so their visibility tells which
    // answers are possible.
    d.confirm = ObjectShows(confirm);
    d.upload = ObjectShows(upload);
    d.confirmCaption = CaptionOf(hint->ConfirmLabel.Get(), confirm, "Confirm");
    d.uploadCaption = CaptionOf(hint->UploadLabel.Get(), upload, "Report");
    return d;
}

void TerminalView::WatchPanel(std::string title, engine::WeakRef<toolkit::Panel> panel, PanelNote note) {
    m_panels.push_back({std::move(title), panel, std::move(note)});
}

namespace {

// Walks depth first, a parent before its children. An inactive object cuts off its whole subtree,
// whereas a disabled widget is left out alone and its children are still visited.
void CollectWidgets(const engine::GameObject& object, std::vector<const toolkit::Widget*>& out) {
    if (!object.activeSelf() || object.destroyed()) return;
    for (const auto* w : object.GetComponents<toolkit::Widget>())
        if (w->enabled()) out.push_back(w);
    for (const auto* child : object.children()) CollectWidgets(*child, out);
}

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
std::string Whole(float v) { return std::to_string(static_cast<long long>(std::lround(v))); }

}  // namespace

void TerminalView::ObservePanel(std::size_t index, std::vector<Row>& rows) const {
    const std::size_t first = rows.size();
    AddPanelRows(index, rows);
    // Rows printed before whose widget is gone (or the whole panel) now show nothing.
    for (const Row& p : m_printed) {
        // The division recovers the panel from a row's index: 8195 is widget 3 of panel 2. Rows
        // already printed as empty are passed over, so a vanished widget is reported once.
        if (p.kind != Row::Kind::Panel || p.index / 4096 != index || p.text.empty()) continue;
        // The search starts at the rows this call has added.
        const bool present = std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end(),
                                         [&](const Row& r) { return r.index == p.index; });
        if (!present) rows.push_back({p.key, "", Row::Kind::Panel, p.index});
    }
}

void TerminalView::AddPanelRows(std::size_t index, std::vector<Row>& rows) const {
    const PanelWatch& watch = m_panels[index];
    const toolkit::Panel* panel = watch.panel.Get();
    if (!panel || !ObjectShows(panel)) return;
    // Rectangles in the panel's parent space: scrolling moves the panel's object, so its
    // widgets move there while the clip region stays.
    const engine::GameObject* parent = panel->gameObject()->parent();
    auto toSpace = [parent](engine::Vector3 world) {
        return parent ? parent->transform().InverseTransformPoint(world) : world;
    };
    // The bounds start inside out, so the first corner sets all four. Taking minimum and maximum
    // over the corners gives the enclosing upright box, also for a rotated panel.
    float clipX0 = 1e30f, clipY0 = 1e30f, clipX1 = -1e30f, clipY1 = -1e30f;
    for (const auto& c : panel->worldCorners()) {
        const engine::Vector3 p = toSpace(c);
        clipX0 = std::min(clipX0, p.x), clipY0 = std::min(clipY0, p.y);
        clipX1 = std::max(clipX1, p.x), clipY1 = std::max(clipY1, p.y);
    }
    std::vector<const toolkit::Widget*> widgets;
    // Starts at the children, so widgets on the panel's own object are not listed.
    for (const auto* child : panel->gameObject()->children()) CollectWidgets(*child, widgets);
    // At most 4096 widgets, because each panel owns that many row indices; one more would fall
    // into the next panel's range.
    for (std::size_t k = 0; k < widgets.size() && k < 4096; ++k) {
        const toolkit::Widget* w = widgets[k];
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (const auto& c : w->worldCorners()) {
            const engine::Vector3 p = toSpace(c);
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        // Touching edges count as outside: with a clip region from 0 to 100, a widget from 100 to
        // 120 is clipped and one from 90 to 120 is not.
        const bool clipped = panel->clipping != toolkit::Clipping::None &&
                             (x1 <= clipX0 || x0 >= clipX1 || y1 <= clipY0 || y0 >= clipY1);
        std::string text;
        if (!clipped) {
            // Lower corner first, then upper corner, as in "[0,10 120,40]".
            text = "[" + Whole(x0) + "," + Whole(y0) + " " + Whole(x1) + "," + Whole(y1) + "]";
            if (const auto* label = dynamic_cast<const toolkit::Label*>(w)) text += " \"" + OneLine(label->text()) + "\"";
            if (watch.note) {
                const std::string note = watch.note(*w->gameObject());
                if (!note.empty()) text += " " + OneLine(note);
            }
        }
        // A clipped widget keeps its row with an empty text, so line mode reports that it left the
        // view and the numbering of the others does not shift.
        rows.push_back({watch.title + "/" + w->gameObject()->name(), text, Row::Kind::Panel, index * 4096 + k});
    }
}

// Labels, animations, cause and progress give a row even when they have nothing to show: line mode
// needs the empty text to notice that something disappeared. The order here is the order on
// screen.
std::vector<TerminalView::Row> TerminalView::Observe() const {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        const toolkit::Label* label = m_labels[i].label.Get();
        const bool shows = label && label->enabled() && ObjectShows(label);
        rows.push_back({m_labels[i].title, shows ? OneLine(label->text()) : "", Row::Kind::Label, i});
    }
    for (std::size_t i = 0; i < m_animations.size(); ++i) {
        const skeleton::SkeletonAnimation* animation = m_animations[i].animation.Get();
        std::string name;
        if (animation && animation->isActiveAndEnabled())
            if (const auto* entry = animation->state().GetCurrent(m_animations[i].track)) name = entry->animation().name;
        rows.push_back({m_animations[i].title, name, Row::Kind::Animation, i});
    }
    if (m_dialog.Id() != 0) {
        const DialogState d = ReadDialog();
        // An open dialog reads like "No network [Retry] [Report]", so a change of message or of
        // buttons makes the row differ.
        std::string text = "closed";
        if (d.showing) {
            text = d.message;
            if (d.confirm) text += " [" + d.confirmCaption + "]";
            if (d.upload) text += " [" + d.uploadCaption + "]";
        }
        rows.push_back({"dialog", text, Row::Kind::Dialog, 0});
    }
    for (std::size_t i = 0; i < m_panels.size(); ++i) ObservePanel(i, rows);
    // What stopped the launch, under the dialog's own text.
    rows.push_back({"cause", LaunchFault::Cause(), Row::Kind::Cause, 0});
    std::string progress;
    // Rounded down, so 0.999 shows as 99%.
    if (m_progressShown)
        progress = m_progressText + (m_progressText.empty() ? "" : " ") +
                   std::to_string(static_cast<int>(std::floor(m_progressFraction * 100))) + "%";
    rows.push_back({"progress", progress, Row::Kind::Progress, 0});
    return rows;
}

// ---------------------------------------------------------------- printing

void TerminalView::RenderLines(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        // Matched by kind and index, not by title, since two rows may carry the same title.
        auto it = std::find_if(m_printed.begin(), m_printed.end(),
                               [&](const Row& p) { return p.kind == row.kind && p.index == row.index; });
        if (it == m_printed.end()) {
            // What a row shows before anything was printed: nothing, or a closed dialog.
            it = m_printed.insert(m_printed.end(), Row{row.key, row.kind == Row::Kind::Dialog ? "closed" : "", row.kind, row.index});
        }
        if (it->text == row.text) continue;
        it->text = row.text;
        // A row that became empty prints its key and a colon, which marks the end of what was
        // shown.
        out() << row.key << ":" << (row.text.empty() ? "" : " ") << row.text << "\n";
    }
    out().flush();
}

int TerminalView::Columns() const {
    if (m_options.columns > 0) return m_options.columns;
    winsize ws{};
    // Asked again for each picture, so a resized window is followed. A terminal that reports a
    // width of 0 falls through to 80.
    if (m_options.widthFd >= 0 && ioctl(m_options.widthFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::vector<std::string> TerminalView::BlockLines(const std::vector<Row>& rows) const {
    static const char spinner[] = {'|', '/', '-', '\\'};
    // Once the input has ended, the buttons are shown without the keys that no longer work.
    const bool keys = m_options.inputFd >= 0 && !m_inputEnded;
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        switch (row.kind) {
            case Row::Kind::Dialog: {
                // Read again because the buttons need lines of their own, which the row's joined
                // text does not offer.
                const DialogState d = ReadDialog();
                if (!d.showing) break;
                lines.push_back("dialog: " + d.message);
                std::string buttons;
                if (d.confirm) buttons += keys ? "  [Enter] " + d.confirmCaption : "  [" + d.confirmCaption + "]";
                if (d.upload) buttons += keys ? "  [R] " + d.uploadCaption : "  [" + d.uploadCaption + "]";
                if (!buttons.empty()) lines.push_back(buttons);
                break;
            }
            case Row::Kind::Progress: {
                if (!m_progressShown) break;
                constexpr int width = 20;
                // A fraction of 0.47 gives 9.4, so 9 filled and 11 empty places.
                const int filled = static_cast<int>(std::floor(m_progressFraction * width));
                lines.push_back("[" + std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(width - filled), '-') + "] " +
                                std::to_string(static_cast<int>(std::floor(m_progressFraction * 100))) + "%" +
                                (m_progressText.empty() ? "" : " " + m_progressText));
                break;
            }
            case Row::Kind::Animation: {
                if (row.text.empty()) break;
                std::string line = row.key + ": " + row.text;
                const auto& w = m_animations[row.index];
                // The spinner takes eight steps per second of track time: at 0.3 seconds 2.4 is
                // cut to 2, which is '-'. The changing character is also what makes the block
                // differ and be redrawn.
                if (const auto* animation = w.animation.Get())
                    if (const auto* entry = animation->state().GetCurrent(w.track))
                        line += std::string(" ") + spinner[static_cast<long>(entry->trackTime() * 8) % 4];
                lines.push_back(line);
                break;
            }
            case Row::Kind::Label:
            case Row::Kind::Panel:
            case Row::Kind::Cause:
                // Unlike line mode, an empty row takes no line at all here.
                if (!row.text.empty()) lines.push_back(row.key + ": " + row.text);
                break;
        }
    }
    // With keys, say how to reach what can be clicked (the dialog's own keys are shown above).
    if (keys && !ReadDialog().showing && !toolkit::PointerTargets::Listening().empty())
        lines.push_back(kKeysLine);
    const int columns = std::max(Columns() - 1, 1);  // never reach the last column: no wrap
    // Erasing counts one screen row per entry, so a wrapped line would leave remains of the old
    // block behind.
    for (auto& line : lines) line = toolkit::TextMetrics::TruncateToColumns(line, columns);
    return lines;
}

void TerminalView::EraseBlock() {
    if (m_block.empty()) return;
    // Moves up by the number of lines to the first column and clears from there to the end of the
    // screen. The cursor must stand just below the block. m_block is kept, so PrintLine can print
    // the same lines again.
    out() << "\x1b[" << m_block.size() << "F\x1b[J";
}

void TerminalView::RenderBlock(const std::vector<Row>& rows, bool force) {
    std::vector<std::string> lines = BlockLines(rows);
    // An unchanged block writes nothing, which avoids flicker.
    if (!force && lines == m_block) return;
    if (!m_options.out) device::TerminalMode::HideCursor(out());
    EraseBlock();
    for (const auto& line : lines) out() << line << "\n";
    out().flush();
    // Replaced only now, since EraseBlock needed the old number of lines.
    m_block = std::move(lines);
}

void TerminalView::Render() {
    const std::vector<Row> rows = Observe();
    if (m_options.mode == OutputMode::Lines) {
        RenderLines(rows);
        return;
    }
    // Comes first: with m_block emptied, the erase does nothing and the block is printed afresh.
    ForgetBlockAfterResume();
    RenderBlock(rows, false);
}

// After a stop the old block is somewhere above the shell's lines: it is left there and the
// whole block is printed below them.
void TerminalView::ForgetBlockAfterResume() {
    if (m_seenResumes == device::TerminalMode::Resumes()) return;
    m_seenResumes = device::TerminalMode::Resumes();
    m_block.clear();
}

void TerminalView::PrintLine(const std::string& text) {
    if (m_options.mode == OutputMode::Lines) {
        out() << Printable(text, true) << "\n" << std::flush;
        return;
    }
    // The block is taken away, the text is printed in its place and the block follows below, so
    // messages scroll up above it.
    ForgetBlockAfterResume();
    EraseBlock();
    // Each line of a text of several lines (a traceback) on a row of its own.
    const int columns = std::max(Columns() - 1, 1);
    // "a\nb" gives two rows, and an empty text gives one empty row. At the last piece end is npos,
    // and the oversized length makes substr take the rest.
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find('\n', from);
        out() << toolkit::TextMetrics::TruncateToColumns(OneLine(text.substr(from, end - from)), columns) << "\n";
        if (end == std::string::npos) break;
        from = end + 1;
    }
    for (const auto& line : m_block) out() << line << "\n";
    out().flush();
}

// ---------------------------------------------------------------- input

bool TerminalView::Confirm() {
    const MessageHint* hint = m_dialog.Get();
    const DialogState d = ReadDialog();
    // A showing state implies that the dialog exists, which is why hint is used below without a
    // test of its own.
    if (!d.showing || !d.confirm) return false;
    // Goes through the pointer like a real click, so the button's own handler hides the dialog and
    // runs the action.
    if (!toolkit::Pointer::Click(hint->ButtonConfirm->gameObject())) return false;
    // Confirming hides the dialog; an action that shows a new message at once would hide that
    // from a frame-by-frame view, so the closing is printed here.
    if (m_options.mode == OutputMode::Lines) {
        auto it = std::find_if(m_printed.begin(), m_printed.end(), [](const Row& p) { return p.kind == Row::Kind::Dialog; });
        if (it != m_printed.end() && it->text != "closed") {
            // Also lets a retry that fails with the very same message be printed again; otherwise
            // RenderLines would find the text unchanged and skip it.
            it->text = "closed";
            out() << "dialog: closed\n" << std::flush;
        }
    }
    return true;
}

bool TerminalView::Report() {
    const MessageHint* hint = m_dialog.Get();
    const DialogState d = ReadDialog();
    if (!d.showing || !d.upload) return false;
    // Reporting leaves the dialog open, so there is no closing to print as in Confirm.
    return toolkit::Pointer::Click(hint->ButtonUpload->gameObject());
}

void TerminalView::ReadKeys() {
    if (m_options.inputFd < 0 || m_inputEnded) return;
    // With 64 bytes a round, at most 1024 bytes are taken per frame.
    for (int round = 0; round < 16; ++round) {  // bounded: a flood of input waits for the next frame
        pollfd p{m_options.inputFd, POLLIN, 0};
        // A timeout of 0 returns at once, so a frame never waits for a key.
        if (poll(&p, 1, 0) <= 0) return;
        if (!(p.revents & (POLLIN | POLLHUP))) {
            m_inputEnded = (p.revents & (POLLERR | POLLNVAL)) != 0;
            return;
        }
        char buffer[64];
        const ssize_t n = read(m_options.inputFd, buffer, sizeof buffer);
        // Zero bytes mean the end of the input, and real errors end it too. EAGAIN and EINTR do
        // not: the loop below then runs over nothing and the next round tries again.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            m_inputEnded = true;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) OnKey(buffer[i]);
    }
}

void TerminalView::ListTargets() {
    m_targets.clear();
    for (GameObject* object : toolkit::PointerTargets::Listening()) {
        // One digit key per object, so the list stops at nine.
        if (m_targets.size() == 9) break;
        m_targets.emplace_back(object);
    }
    if (m_targets.empty()) {
        PrintLine("clickable: nothing");
        return;
    }
    for (std::size_t i = 0; i < m_targets.size(); ++i)
        PrintLine("clickable: " + std::to_string(i + 1) + ". " + toolkit::PointerTargets::PathOf(m_targets[i].Get()));
}

void TerminalView::OnKey(char key) {
    if (m_holding) {  // any key lifts a held press, and does nothing else
        m_holding = false;
        toolkit::Pointer::Release();
        PrintLine("released");
        return;
    }
    if (key >= '1' && key <= '9') {
        // A digit without an earlier list makes and prints one first. An existing list is kept, so
        // the numbers still mean the objects the person was shown.
        if (m_targets.empty()) ListTargets();
        // Key '3' means index 2.
        const auto index = static_cast<std::size_t>(key - '1');
        GameObject* object = index < m_targets.size() ? m_targets[index].Get() : nullptr;
        const bool hold = m_holdNext;
        // Used up by this digit even if no object is found, so a later tap does not become a hold.
        m_holdNext = false;
        if (!object) {
            PrintLine(std::string("no clickable object ") + key + " (L lists them)");
            return;
        }
        // Taken before the press, whose handlers may change the object.
        const std::string path = toolkit::PointerTargets::PathOf(object);
        if (!toolkit::Pointer::Press(object)) {
            PrintLine(path + " takes no clicks now");
            return;
        }
        if (hold) {
            // The release is left to the next key, which the test at the top of this method
            // catches.
            m_holding = true;
            PrintLine("holding " + path + " (any key releases)");
        } else {
            toolkit::Pointer::Release();
        }
        return;
    }
    // Any key other than a digit cancels a pending hold; H then sets it again.
    m_holdNext = false;
    switch (key) {
        case '\r':
        case '\n': Confirm(); break;
        case 'r':
        case 'R': Report(); break;
        case 'l':
        case 'L': ListTargets(); break;
        case 'h':
        case 'H': m_holdNext = true; break;
        default: break;
    }
}

void TerminalView::Update() {
    ReadKeys();
    // The flag was set in LateUpdate after rendering, so the dialog has been printed before it is
    // confirmed.
    if (m_autoConfirmDue) {
        m_autoConfirmDue = false;
        // Only a click that was taken uses up one of the allowed confirmations.
        if (m_autoConfirmsLeft > 0 && Confirm()) --m_autoConfirmsLeft;
    }
}

void TerminalView::LateUpdate() {
    Render();
    const DialogState d = ReadDialog();
    // Worked out from the dialog as it stands now and acted on in the next Update. Once the count
    // is used up, a dialog stays open.
    m_autoConfirmDue = m_autoConfirmsLeft > 0 && d.showing && d.confirm;
}

}  // namespace brimble
