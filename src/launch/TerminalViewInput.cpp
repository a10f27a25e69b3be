// TerminalView's keys: read without blocking, each acting through the pointer as a click on
// a window would; and the auto-confirm of scripted runs.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "framework/LaunchFault.h"
#include "launch/TerminalView.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/PointerTargets.h"

namespace brimble {

using engine::GameObject;

bool TerminalView::Confirm() {
    const toolkit::Button* confirm = m_scene.ConfirmButton();
    if (!confirm || !toolkit::Pointer::Click(confirm->gameObject())) return false;
    // Confirming hides the dialog; an action that shows a new message at once would hide that
    // from a frame-by-frame view, so the closing is printed here.
    if (m_options.mode == OutputMode::Lines) {
        auto it = std::find_if(m_printed.begin(), m_printed.end(), [](const Row& p) { return p.kind == Row::Kind::Dialog; });
        if (it != m_printed.end() && it->text != "closed") {
            it->text = "closed";
            out() << "dialog: closed\n" << std::flush;
        }
    }
    return true;
}

bool TerminalView::Report() {
    const toolkit::Button* upload = m_scene.UploadButton();
    return upload && toolkit::Pointer::Click(upload->gameObject());
}

void TerminalView::ReadKeys() {
    if (m_options.inputFd < 0 || m_inputEnded) return;
    for (int round = 0; round < 16; ++round) {  // bounded: a flood of input waits for the next frame
        pollfd p{m_options.inputFd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        if (!(p.revents & (POLLIN | POLLHUP))) {
            m_inputEnded = (p.revents & (POLLERR | POLLNVAL)) != 0;
            return;
        }
        char buffer[64];
        const ssize_t n = read(m_options.inputFd, buffer, sizeof buffer);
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
        if (m_targets.empty()) ListTargets();
        const auto index = static_cast<std::size_t>(key - '1');
        GameObject* object = index < m_targets.size() ? m_targets[index].Get() : nullptr;
        const bool hold = m_holdNext;
        m_holdNext = false;
        if (!object) {
            PrintLine(std::string("no clickable object ") + key + " (L lists them)");
            return;
        }
        const std::string path = toolkit::PointerTargets::PathOf(object);
        if (!toolkit::Pointer::Press(object)) {
            PrintLine(path + " takes no clicks now");
            return;
        }
        if (hold) {
            m_holding = true;
            PrintLine("holding " + path + " (any key releases)");
        } else {
            toolkit::Pointer::Release();
        }
        return;
    }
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
    if (m_autoConfirmDue) {
        m_autoConfirmDue = false;
        if (m_autoConfirmsLeft > 0 && Confirm()) --m_autoConfirmsLeft;
    }
}

void TerminalView::LateUpdate() {
    Render();
    const TerminalScene::DialogState d = m_scene.ReadDialog();
    m_autoConfirmDue = m_autoConfirmsLeft > 0 && d.showing && d.confirm;
    StopIfUnanswered(d);
}

void TerminalView::StopIfUnanswered(const TerminalScene::DialogState& d) {
    if (!m_options.stopWhenUnanswered || !d.showing || !d.confirm || m_autoConfirmsLeft > 0) return;
    LaunchFault::Report(d.message + (d.detail.empty() ? "" : " (" + d.detail + ")") +
                        "; nobody can confirm the dialog: standard input is not a terminal" +
                        (m_options.autoConfirm > 0 ? " and --auto-confirm is spent" : " (--auto-confirm N answers it)"));
}

}  // namespace brimble
