/*
 * Turns a script text into a list of pointer actions and plays them over frames. Parse splits each
 * line into words, checks them and appends one action, or three for a hold. SetActions installs a
 * list and resets the playback state. Update then calls Run on the action at m_next and moves on
 * until Run returns false, which means a wait is still going; the same action is tried again on
 * the next Update.
 */
#include "platform/toolkit/InputScript.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Time.h"
#include "platform/toolkit/Pointer.h"
#include "platform/toolkit/PointerTargets.h"
#include "platform/toolkit/Screen.h"

namespace brimble::toolkit {

using Kind = InputScript::Action::Kind;

namespace {

std::vector<std::string> Words(const std::string& line) {
    // Without a '#', find returns npos and substr keeps the whole line. A '#' inside a word also
    // starts the comment, so a path cannot contain one.
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The whole word must be a finite number: "1e3" gives 1000, while "12px", "inf" and "nan" are
// refused. The output is written even when the result is false.
bool Number(const std::string& word, double& out) {
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return end && end != word.c_str() && !*end && std::isfinite(out);
}

[[noreturn]] void Fault(int line, const std::string& message) {
    throw std::invalid_argument("line " + std::to_string(line) + ": " + message);
}

// words[from...] as a target: "X Y" or one path; returns the count of words it took.
std::size_t ReadTarget(const std::vector<std::string>& words, std::size_t from, InputScript::Action& a) {
    double x = 0, y = 0;
    // Two numbers in a row are taken as a position before a path is considered. "click 10 20" is a
    // point, "click 10" is the path "10", and "hold 5 3" is the point (5, 3) with its seconds
    // missing, which is a fault.
    if (from + 1 < words.size() && Number(words[from], x) && Number(words[from + 1], y)) {
        a.atPoint = true;
        a.point = {static_cast<float>(x), static_cast<float>(y)};
        return 2;
    }
    if (from >= words.size()) Fault(a.line, "'" + words[0] + "' needs an object path or a position X Y");
    a.path = words[from];
    return 1;
}

// Also refuses a missing word, so callers may pass an index past the end.
double ReadSeconds(const std::vector<std::string>& words, std::size_t at, int line) {
    double s = 0;
    if (at >= words.size() || !Number(words[at], s) || s < 0)
        Fault(line, "'" + words[0] + "' needs a number of seconds >= 0");
    return s;
}

}  // namespace

std::vector<InputScript::Action> InputScript::Parse(const std::string& text) {
    std::vector<Action> actions;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Load reads in binary mode, so the carriage return of a CRLF line ending is still there
        // and is removed here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto words = Words(line);
        if (words.empty()) continue;
        Action a;
        a.line = number;
        a.text = line.substr(0, line.find('#'));
        while (!a.text.empty() && (a.text.back() == ' ' || a.text.back() == '\t')) a.text.pop_back();
        const std::string& verb = words[0];
        // Counts the words consumed, the verb included. Each branch raises it, and the check after
        // the branches refuses a line with words left over.
        std::size_t used = 1;
        if (verb == "wait") {
            a.kind = Kind::Wait;
            a.seconds = ReadSeconds(words, 1, number);
            used = 2;
        } else if (verb == "wait-for") {
            a.kind = Kind::WaitFor;
            if (words.size() < 2) Fault(number, "'wait-for' needs an object path");
            a.path = words[1];
            a.seconds = 30;
            used = 2;
            if (words.size() > 2) {
                a.seconds = ReadSeconds(words, 2, number);
                used = 3;
            }
        } else if (verb == "click" || verb == "press") {
            a.kind = verb == "click" ? Kind::Click : Kind::Press;
            used += ReadTarget(words, 1, a);
        } else if (verb == "hold") {
            a.kind = Kind::Press;
            used += ReadTarget(words, 1, a);
            const double seconds = ReadSeconds(words, used, number);
            ++used;
            // This branch ends with continue and so bypasses the common check below; it needs its
            // own.
            if (used != words.size()) Fault(number, "too many words after 'hold'");
            // Both copies keep the line number and text of the hold. "hold 100 200 1.5" becomes a
            // press at (100, 200), a wait of 1.5 seconds and a release.
            Action wait = a, release = a;
            wait.kind = Kind::Wait;
            wait.seconds = seconds;
            release.kind = Kind::Release;
            release.atPoint = false;  // the press ends where it is, like a finger lifted in place
            actions.push_back(a);
            actions.push_back(wait);
            actions.push_back(release);
            continue;
        } else if (verb == "move" || verb == "screen") {
            a.kind = verb == "move" ? Kind::Move : Kind::Screen;
            double x = 0, y = 0;
            if (words.size() < 3 || !Number(words[1], x) || !Number(words[2], y))
                Fault(number, "'" + verb + "' needs two numbers");
            // Run casts these values to int, so fractions and sizes out of range are refused here
            // rather than cut off there.
            if (a.kind == Kind::Screen &&
                (x < 1 || y < 1 || x > 16384 || y > 16384 || x != std::floor(x) || y != std::floor(y)))
                Fault(number, "'screen' needs two whole numbers from 1 to 16384");
            a.point = {static_cast<float>(x), static_cast<float>(y)};
            used = 3;
        } else if (verb == "release") {
            a.kind = Kind::Release;
            if (words.size() > 1) {
                // ReadTarget returns 2 for a position and 1 for a path, so "release Foo" and
                // "release 5" are both faults.
                if (ReadTarget(words, 1, a) != 2) Fault(number, "'release' takes a position X Y or nothing");
                used = 3;
            }
        } else {
            Fault(number, "unknown action '" + verb + "'");
        }
        if (used != words.size()) Fault(number, "too many words after '" + verb + "'");
        actions.push_back(std::move(a));
    }
    return actions;
}

std::vector<InputScript::Action> InputScript::Load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::invalid_argument(file + ": cannot be read");
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        // Parse's message already names the line, so the final text reads as file, then line, then
        // fault.
        return Parse(ss.str());
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(file + ": " + e.what());
    }
}

// All playback state is reset with the list; a leftover wait start or found count would otherwise
// shorten the first wait of the new list.
void InputScript::SetActions(std::vector<Action> actions) {
    m_actions = std::move(actions);
    m_next = 0;
    m_waitStart = -1;
    m_foundFrames = 0;
    m_doneLogged = false;
}

// Returns true when the action is finished, including when its object was missing, so the script
// carries on.
bool InputScript::Run(const Action& a) {
    const double now = engine::Time::unscaledTime();
    auto target = [&]() -> engine::GameObject* {
        engine::GameObject* object = PointerTargets::Find(a.path);
        if (!object) engine::Log::Warning("input: line " + std::to_string(a.line) + ": no active object '" + a.path + "'");
        return object;
    };
    switch (a.kind) {
        case Kind::Wait:
        case Kind::WaitFor:
            // Set on the first visit only; later frames measure from this same moment.
            if (m_waitStart < 0) m_waitStart = now;
            // A found object's clicks may be registered a frame end or two after it appears (a
            // panel's are, by its creation callback), so the wait goes on for two more frame ends.
            if (a.kind == Kind::WaitFor && PointerTargets::Find(a.path)) {
                // The first two finds return false and the third ends the wait: an object first
                // seen in frame 10 lets the script go on in frame 12. The timeout is not checked
                // while the object is found.
                if (++m_foundFrames < 3) return false;
                m_foundFrames = 0;
                break;
            }
            // The finds must be consecutive, so an object that disappears again starts the count
            // afresh.
            m_foundFrames = 0;
            if (now - m_waitStart < a.seconds) return false;
            if (a.kind == Kind::WaitFor) {
                engine::Log::Error("input: line " + std::to_string(a.line) + ": no object '" + a.path + "' after " +
                                   std::to_string(static_cast<int>(a.seconds)) + " s; the input stops here");
                // Moving m_next to the end makes finished() true and drops the remaining actions.
                // Setting m_doneLogged keeps the "input: done" line from following the error.
                m_next = m_actions.size();
                m_waitStart = -1;
                m_doneLogged = true;
                return false;
            }
            break;
        case Kind::Click:
            engine::Log::Info("input: " + a.text);
            // A position goes through Down and Up with the point, while a named object is handed
            // to the pointer directly.
            if (a.atPoint) {
                Pointer::Down(a.point);
                Pointer::Up(a.point);
            } else if (auto* object = target()) {
                Pointer::Press(object);
                Pointer::Release();
            }
            break;
        case Kind::Press:
            engine::Log::Info("input: " + a.text);
            if (a.atPoint)
                Pointer::Down(a.point);
            else if (auto* object = target())
                Pointer::Press(object);
            break;
        case Kind::Move: Pointer::Move(a.point); break;
        case Kind::Release:
            if (a.atPoint)
                Pointer::Up(a.point);
            else
                Pointer::Release();
            break;
        case Kind::Screen:
            Screen::width = static_cast<int>(a.point.x);
            Screen::height = static_cast<int>(a.point.y);
            break;
    }
    // Cleared after every finished action, so that the next wait takes its own start time. Two
    // waits of 1 second in a row therefore last 2 seconds, not 1.
    m_waitStart = -1;
    return true;
}

void InputScript::Update() {
    // Everything up to the next wait runs in this frame, in order.
    while (m_next < m_actions.size()) {
        const std::size_t at = m_next;
        if (!Run(m_actions[at])) return;
        if (m_next == at) ++m_next;
    }
    // Logged once per list, and not at all for an empty one; SetActions clears the flag for the
    // next list.
    if (!m_doneLogged && !m_actions.empty()) {
        m_doneLogged = true;
        engine::Log::Info("input: done");
    }
}

}  // namespace brimble::toolkit
