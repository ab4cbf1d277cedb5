// A time line of one conversion, for finding where the encoder workers wait.
//
// When the environment variable RONDEL_TRACE names a file, every mark is
// kept in memory with the microseconds since the first mark of the process
// and the thread that made it, and WriteEncodeTrace appends them to that
// file, one line each: "<microseconds> <thread> <event> <number>". Thread 0
// is the one that made the first mark (the thread that runs the output);
// the others are numbered as they first mark. The number is the stretch's
// index or the library copy's, -1 where none applies. Events come in pairs
// "<name>-start" / "<name>-end" around a span of work, or alone.
//
// Without the variable a mark costs one load of a flag; the trace never
// changes what is encoded.
#pragma once

#include <cstdint>

// Whether marks are kept; read from the environment once.
bool EncodeTraceEnabled();

// Keeps one mark of the calling thread (event: a literal, kept by pointer).
void MarkEncodeTrace(const char* event, std::int64_t number = -1);

// Appends the marks kept so far to the trace file and forgets them. A file
// that cannot be written loses its marks without a word: the trace is a
// developer's aid and never fails a conversion.
void WriteEncodeTrace();

// Marks "<name>-start" when made and "<name>-end" when it goes.
class TEncodeTraceSpan {
  public:
    TEncodeTraceSpan(const char* start, const char* end, std::int64_t number = -1)
        : end_(end), number_(number) {
        MarkEncodeTrace(start, number);
    }
    ~TEncodeTraceSpan() { MarkEncodeTrace(end_, number_); }
    TEncodeTraceSpan(const TEncodeTraceSpan&) = delete;
    TEncodeTraceSpan& operator=(const TEncodeTraceSpan&) = delete;

  private:
    const char* end_;
    std::int64_t number_;
};
