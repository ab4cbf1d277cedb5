/*
 * Collects time-stamped marks from several threads in one process-wide buffer and appends them to
 * a text file on request. The environment decides once whether marks are kept. A mark takes the
 * lock to number its thread and join the buffer; writing takes the same lock only to empty it.
 */
#include "audio/mp3/EncodeTrace.h"

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/DynLib.h"

namespace {

constexpr const char* kTraceVariable = "RONDEL_TRACE";

struct TMark {
    std::int64_t Microseconds;
    unsigned Thread;
    const char* Event;
    std::int64_t Number;
};

struct TTrace {
    std::optional<std::string> fileName = EnvironmentValue(kTraceVariable);
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
    std::mutex lock;
    std::map<std::thread::id, unsigned> threads;
    std::vector<TMark> marks;
};

// Made on first use, so that a run without the variable reads it once and
// keeps nothing.
TTrace& Trace() {
    static TTrace trace;
    return trace;
}

}  // namespace

bool EncodeTraceEnabled() {
    static const bool enabled = Trace().fileName.has_value() && !Trace().fileName->empty();
    return enabled;
}

void MarkEncodeTrace(const char* event, std::int64_t number) {
    if (!EncodeTraceEnabled())
        return;
    TTrace& trace = Trace();
    // Read before the lock is taken, so waiting for it does not shift the time; marks of different
    // threads can therefore be stored slightly out of order.
    const auto now = std::chrono::steady_clock::now();
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(now - trace.origin).count();
    std::lock_guard guard(trace.lock);
    // A thread already in the map keeps its number, also after a write, since only the marks are
    // emptied.
    const auto [slot, added] = trace.threads.try_emplace(
        std::this_thread::get_id(), static_cast<unsigned>(trace.threads.size()));
    trace.marks.push_back({microseconds, slot->second, event, number});
}

void WriteEncodeTrace() {
    if (!EncodeTraceEnabled())
        return;
    TTrace& trace = Trace();
    std::vector<TMark> marks;
    {
        std::lock_guard guard(trace.lock);
        // Swapping leaves the slow file output outside the lock, so marking threads are not held
        // up by it.
        marks.swap(trace.marks);
    }
    std::ofstream file(*trace.fileName, std::ios::app);
    for (const TMark& mark : marks)
        file << mark.Microseconds << ' ' << mark.Thread << ' ' << mark.Event << ' ' << mark.Number
             << '\n';
}
