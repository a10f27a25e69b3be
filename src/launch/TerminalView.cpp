#include "launch/TerminalView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "launch/MessageHint.h"
#include "platform/toolkit/PointerTargets.h"
#include "platform/toolkit/TextMetrics.h"

namespace brimble {

// The block's last line while keys are read and something can be clicked.
constexpr const char* kKeysLine = "keys: [L] list what can be clicked  [1-9] tap it  [H] then [1-9] hold it";

namespace {

std::string OneLine(std::string text) { return TerminalText(std::move(text), false); }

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
    options.autoConfirm = inputIsTerminal ? 0 : std::max(autoConfirm, 0);
    options.stopWhenUnanswered = !inputIsTerminal;
    return options;
}

TerminalView::TerminalView(Options options)
    : m_options(options),
      m_seenResumes(device::TerminalMode::Resumes()),
      m_autoConfirmsLeft(std::max(options.autoConfirm, 0)) {}

TerminalView::TerminalView() : TerminalView(Options{}) {}

TerminalView::~TerminalView() = default;

// Callers also test m_options.out themselves: the cursor is hidden and shown only when writing to
// standard output, not to a stream that was handed in.
std::ostream& TerminalView::out() const { return m_options.out ? *m_options.out : std::cout; }

void TerminalView::WatchLabel(std::string title, engine::WeakRef<toolkit::Label> label) {
    m_scene.WatchLabel(std::move(title), label);
}

void TerminalView::WatchAnimation(std::string title, engine::WeakRef<skeleton::SkeletonAnimation> animation, int track) {
    m_scene.WatchAnimation(std::move(title), animation, track);
}

void TerminalView::WatchDialog(engine::WeakRef<MessageHint> dialog) { m_scene.WatchDialog(dialog); }

void TerminalView::WatchPanel(std::string title, engine::WeakRef<toolkit::Panel> panel, PanelNote note) {
    m_scene.WatchPanel(std::move(title), panel, std::move(note));
}

void TerminalView::SetProgress(std::string text, float fraction) { m_scene.SetProgress(std::move(text), fraction); }

void TerminalView::ClearProgress() { m_scene.ClearProgress(); }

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

// ---------------------------------------------------------------- printing

void TerminalView::RenderLines(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        auto it = std::find_if(m_printed.begin(), m_printed.end(),
                               [&](const Row& p) { return p.kind == row.kind && p.index == row.index; });
        if (it == m_printed.end()) {
            // What a row shows before anything was printed: nothing, or a closed dialog.
            it = m_printed.insert(m_printed.end(),
                                  Row{row.key, row.kind == Row::Kind::Dialog ? "closed" : "", row.kind, row.index});
        }
        if (it->text == row.text) continue;
        it->text = row.text;
        if (row.kind == Row::Kind::Detail && row.text.empty()) continue;  // "dialog: closed" says it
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
    const bool keys = m_options.inputFd >= 0 && !m_inputEnded;
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        switch (row.kind) {
            case Row::Kind::Dialog: {
                const TerminalScene::DialogState d = m_scene.ReadDialog();
                if (!d.showing) break;
                lines.push_back("dialog: " + d.message);
                if (!d.detail.empty()) lines.push_back("  " + d.detail);
                std::string buttons;
                if (d.confirm) buttons += keys ? "  [Enter] " + d.confirmCaption : "  [" + d.confirmCaption + "]";
                if (d.upload) buttons += keys ? "  [R] " + d.uploadCaption : "  [" + d.uploadCaption + "]";
                if (!buttons.empty()) lines.push_back(buttons);
                break;
            }
            case Row::Kind::Progress: {
                if (!m_scene.progressShown()) break;
                const float fraction = m_scene.progressFraction();
                const std::string& text = m_scene.progressText();
                constexpr int width = 20;
                const int filled = static_cast<int>(std::floor(fraction * width));
                lines.push_back("[" + std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(width - filled), '-') + "] " +
                                std::to_string(static_cast<int>(std::floor(fraction * 100))) + "%" +
                                (text.empty() ? "" : " " + text));
                break;
            }
            case Row::Kind::Animation: {
                if (row.text.empty()) break;
                std::string line = row.key + ": " + row.text;
                if (const float time = m_scene.AnimationTime(row); time >= 0)
                    line += std::string(" ") + spinner[static_cast<long>(time * 8) % 4];
                lines.push_back(line);
                break;
            }
            case Row::Kind::Detail: break;  // a line of the dialog's own (above)
            case Row::Kind::Label:
            case Row::Kind::Panel:
            case Row::Kind::Cause:
                if (!row.text.empty()) lines.push_back(row.key + ": " + row.text);
                break;
        }
    }
    // With keys, say how to reach what can be clicked (the dialog's own keys are shown above).
    if (keys && !m_scene.ReadDialog().showing && !toolkit::PointerTargets::Listening().empty()) lines.push_back(kKeysLine);
    const int columns = std::max(Columns() - 1, 1);  // never reach the last column: no wrap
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
    const std::vector<Row> rows = m_scene.Observe(m_printed);
    if (m_options.mode == OutputMode::Lines) {
        RenderLines(rows);
        return;
    }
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
        out() << TerminalText(text, true) << "\n" << std::flush;
        return;
    }
    ForgetBlockAfterResume();
    EraseBlock();
    // Each line of a text of several lines (a traceback) on a row of its own.
    const int columns = std::max(Columns() - 1, 1);
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find('\n', from);
        out() << toolkit::TextMetrics::TruncateToColumns(OneLine(text.substr(from, end - from)), columns) << "\n";
        if (end == std::string::npos) break;
        from = end + 1;
    }
    for (const auto& line : m_block) out() << line << "\n";
    out().flush();
}

}  // namespace brimble
