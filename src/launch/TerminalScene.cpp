#include "launch/TerminalScene.h"

#include <algorithm>
#include <cmath>

#include "framework/LaunchFault.h"
#include "launch/MessageHint.h"
#include "platform/engine/GameObject.h"
#include "platform/toolkit/Button.h"
#include "platform/toolkit/Widget.h"

namespace brimble {

std::string TerminalText(std::string text, bool keepNewlines) {
    for (char& c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 || b == 0x7f) && !(keepNewlines && c == '\n')) c = ' ';
    }
    return text;
}

namespace {

std::string OneLine(std::string text) { return TerminalText(std::move(text), false); }

bool ObjectShows(const engine::Component* c) {
    return c && c->gameObject() && !c->gameObject()->destroyed() && c->gameObject()->activeInHierarchy();
}

std::string CaptionOf(const toolkit::Label* label, const toolkit::Button* button, const char* fallback) {
    if (label) return OneLine(label->text());
    if (const toolkit::Label* caption = button ? button->caption() : nullptr) return OneLine(caption->text());
    return fallback;
}

void CollectWidgets(const engine::GameObject& object, std::vector<const toolkit::Widget*>& out) {
    if (!object.activeSelf() || object.destroyed()) return;
    for (const auto* w : object.GetComponents<toolkit::Widget>())
        if (w->enabled()) out.push_back(w);
    for (const auto* child : object.children()) CollectWidgets(*child, out);
}

std::string Whole(float v) { return std::to_string(static_cast<long long>(std::lround(v))); }

}  // namespace

void TerminalScene::WatchLabel(std::string title, engine::WeakRef<toolkit::Label> label) {
    m_labels.push_back({std::move(title), label});
}

void TerminalScene::WatchAnimation(std::string title, engine::WeakRef<skeleton::SkeletonAnimation> animation, int track) {
    m_animations.push_back({std::move(title), animation, track});
}

void TerminalScene::WatchPanel(std::string title, engine::WeakRef<toolkit::Panel> panel, PanelNote note) {
    m_panels.push_back({std::move(title), panel, std::move(note)});
}

void TerminalScene::SetProgress(std::string text, float fraction) {
    m_progressShown = true;
    m_progressText = OneLine(std::move(text));
    m_progressFraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
}

TerminalScene::DialogState TerminalScene::ReadDialog() const {
    DialogState d;
    const MessageHint* hint = m_dialog.Get();
    if (!hint || !hint->showing() || !ObjectShows(hint)) return d;
    d.showing = true;
    const toolkit::Label* message = hint->HintLabel.Get();
    d.message = message ? OneLine(message->text()) : std::string();
    const toolkit::Button* confirm = hint->ButtonConfirm.Get();
    const toolkit::Button* upload = hint->ButtonUpload.Get();
    d.confirm = ObjectShows(confirm);
    d.upload = ObjectShows(upload);
    d.detail = OneLine(hint->detail());
    d.confirmCaption = CaptionOf(hint->ConfirmLabel.Get(), confirm, "Confirm");
    d.uploadCaption = CaptionOf(hint->UploadLabel.Get(), upload, "Report");
    return d;
}

const toolkit::Button* TerminalScene::ConfirmButton() const {
    const MessageHint* hint = m_dialog.Get();
    return ReadDialog().confirm ? hint->ButtonConfirm.Get() : nullptr;
}

const toolkit::Button* TerminalScene::UploadButton() const {
    const MessageHint* hint = m_dialog.Get();
    return ReadDialog().upload ? hint->ButtonUpload.Get() : nullptr;
}

float TerminalScene::AnimationTime(const TerminalRow& row) const {
    if (row.kind != TerminalRow::Kind::Animation || row.index >= m_animations.size()) return -1;
    const AnimationWatch& w = m_animations[row.index];
    if (const auto* animation = w.animation.Get())
        if (const auto* entry = animation->state().GetCurrent(w.track)) return entry->trackTime();
    return -1;
}

void TerminalScene::ObservePanel(std::size_t index, const std::vector<TerminalRow>& printed,
                                 std::vector<TerminalRow>& rows) const {
    const std::size_t first = rows.size();
    AddPanelRows(index, rows);
    // Rows printed before whose widget is gone (or the whole panel) now show nothing.
    for (const TerminalRow& p : printed) {
        if (p.kind != TerminalRow::Kind::Panel || p.index / 4096 != index || p.text.empty()) continue;
        const bool present = std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end(),
                                         [&](const TerminalRow& r) { return r.index == p.index; });
        if (!present) rows.push_back({p.key, "", TerminalRow::Kind::Panel, p.index});
    }
}

void TerminalScene::AddPanelRows(std::size_t index, std::vector<TerminalRow>& rows) const {
    const PanelWatch& watch = m_panels[index];
    const toolkit::Panel* panel = watch.panel.Get();
    if (!panel || !ObjectShows(panel)) return;
    // Rectangles in the panel's parent space: scrolling moves the panel's object, so its
    // widgets move there while the clip region stays.
    const engine::GameObject* parent = panel->gameObject()->parent();
    auto toSpace = [parent](engine::Vector3 world) {
        return parent ? parent->transform().InverseTransformPoint(world) : world;
    };
    float clipX0 = 1e30f, clipY0 = 1e30f, clipX1 = -1e30f, clipY1 = -1e30f;
    for (const auto& c : panel->worldCorners()) {
        const engine::Vector3 p = toSpace(c);
        clipX0 = std::min(clipX0, p.x), clipY0 = std::min(clipY0, p.y);
        clipX1 = std::max(clipX1, p.x), clipY1 = std::max(clipY1, p.y);
    }
    std::vector<const toolkit::Widget*> widgets;
    for (const auto* child : panel->gameObject()->children()) CollectWidgets(*child, widgets);
    for (std::size_t k = 0; k < widgets.size() && k < 4096; ++k) {
        const toolkit::Widget* w = widgets[k];
        float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
        for (const auto& c : w->worldCorners()) {
            const engine::Vector3 p = toSpace(c);
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
        }
        const bool clipped =
            panel->clipping != toolkit::Clipping::None && (x1 <= clipX0 || x0 >= clipX1 || y1 <= clipY0 || y0 >= clipY1);
        std::string text;
        if (!clipped) {
            text = "[" + Whole(x0) + "," + Whole(y0) + " " + Whole(x1) + "," + Whole(y1) + "]";
            if (const auto* label = dynamic_cast<const toolkit::Label*>(w)) text += " \"" + OneLine(label->text()) + "\"";
            if (watch.note) {
                const std::string note = watch.note(*w->gameObject());
                if (!note.empty()) text += " " + OneLine(note);
            }
        }
        rows.push_back({watch.title + "/" + w->gameObject()->name(), text, TerminalRow::Kind::Panel, index * 4096 + k});
    }
}

std::vector<TerminalRow> TerminalScene::Observe(const std::vector<TerminalRow>& printed) const {
    std::vector<TerminalRow> rows;
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        const toolkit::Label* label = m_labels[i].label.Get();
        const bool shows = label && label->enabled() && ObjectShows(label);
        rows.push_back({m_labels[i].title, shows ? OneLine(label->text()) : "", TerminalRow::Kind::Label, i});
    }
    for (std::size_t i = 0; i < m_animations.size(); ++i) {
        const skeleton::SkeletonAnimation* animation = m_animations[i].animation.Get();
        std::string name;
        if (animation && animation->isActiveAndEnabled())
            if (const auto* entry = animation->state().GetCurrent(m_animations[i].track)) name = entry->animation().name;
        rows.push_back({m_animations[i].title, name, TerminalRow::Kind::Animation, i});
    }
    if (m_dialog.Id() != 0) {
        const DialogState d = ReadDialog();
        std::string text = "closed";
        if (d.showing) {
            text = d.message;
            if (d.confirm) text += " [" + d.confirmCaption + "]";
            if (d.upload) text += " [" + d.uploadCaption + "]";
        }
        rows.push_back({"dialog", text, TerminalRow::Kind::Dialog, 0});
        rows.push_back({"detail", d.showing ? d.detail : "", TerminalRow::Kind::Detail, 0});
    }
    for (std::size_t i = 0; i < m_panels.size(); ++i) ObservePanel(i, printed, rows);
    // What stopped the launch, under the dialog's own text.
    rows.push_back({"cause", LaunchFault::Cause(), TerminalRow::Kind::Cause, 0});
    std::string progress;
    if (m_progressShown)
        progress = m_progressText + (m_progressText.empty() ? "" : " ") +
                   std::to_string(static_cast<int>(std::floor(m_progressFraction * 100))) + "%";
    rows.push_back({"progress", progress, TerminalRow::Kind::Progress, 0});
    return rows;
}

}  // namespace brimble
