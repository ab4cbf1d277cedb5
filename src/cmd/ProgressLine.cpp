/*
 * Each update formats the figures, pads them to cover the previous text and writes them after a
 * carriage return, so the line overwrites itself. Clear also switches the object off, so the
 * destructor's later call writes nothing.
 */
#include "cmd/ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "os/Console.h"

namespace {

constexpr auto kLeastInterval = std::chrono::milliseconds(100);

// "  42%  1:05  31.4x"; the per cent is left out when it is not known.
std::string ProgressText(std::int32_t percent, double elapsedSeconds, double audioSeconds) {
    // Cut, not rounded: 65.9 seconds gives 65, shown as 1:05.
    const auto whole = static_cast<long>(elapsedSeconds);
    char text[64];
    const double speed = elapsedSeconds > 0 ? audioSeconds / elapsedSeconds : 0;
    if (percent >= 0)
        std::snprintf(text, sizeof text, "%4d%%  %ld:%02ld  %.1fx", static_cast<int>(percent),
                      whole / 60, whole % 60, speed);
    else
        std::snprintf(text, sizeof text, "  %ld:%02ld  %.1fx", whole / 60, whole % 60, speed);
    return text;
}

}  // namespace

TProgressLine::TProgressLine(bool wanted)
    : enabled_(wanted && StandardErrorIsTerminal()), start_(TClock::now()) {}

TProgressLine::~TProgressLine() {
    Clear();
}

void TProgressLine::Update(std::int32_t percent, double audioSeconds) {
    if (!enabled_)
        return;
    const TClock::time_point now = TClock::now();
    // The first update skips the interval test, since lastShown_ holds no real time before a line
    // is written.
    if (shown_ && now - lastShown_ < kLeastInterval)
        return;
    const std::chrono::duration<double> elapsed = now - start_;
    std::string text = ProgressText(percent, elapsed.count(), audioSeconds);
    const std::size_t length = text.size();
    // A shorter line than the last leaves none of the last one's characters behind.
    if (length < shownLength_)
        text.append(shownLength_ - length, ' ');
    WriteErrorText("\r" + text);
    // Keeps the greatest length so far: after 22 and then 20 characters it stays 22, so Clear
    // blanks all 22 columns.
    shownLength_ = std::max(length, shownLength_);
    lastShown_ = now;
    shown_ = true;
}

void TProgressLine::Clear() {
    if (enabled_ && shown_)
        WriteErrorText("\r" + std::string(shownLength_, ' ') + "\r");
    enabled_ = false;
}
