// The progress of a conversion as one line on standard error, rewritten in
// place: per cent done, elapsed time, and speed as a multiple of real time
// ("  42%  0:03  31.4x"). It is shown only when standard error is a terminal,
// so scripts and logs never see it, at most ten times a second, and it is
// wiped when the conversion ends, so the lines on standard output that
// follow are not disturbed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

class TProgressLine {
  public:
    // Shows nothing unless wanted and standard error is a terminal.
    explicit TProgressLine(bool wanted);
    // Wipes the line, as Clear does, when a failure ends the conversion.
    ~TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // Called as the conversion goes on; the first call shows the line, later
    // ones rewrite it when a tenth of a second has passed since the last.
    // percent < 0 means the length of the input is not known.
    void Update(std::int32_t percent, double audioSeconds);
    // Wipes the line; later updates show nothing.
    void Clear();

  private:
    using TClock = std::chrono::steady_clock;

    bool enabled_;
    const TClock::time_point start_;
    TClock::time_point lastShown_{};
    bool shown_ = false;
    std::size_t shownLength_ = 0;
};
