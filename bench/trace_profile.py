#!/usr/bin/env python3
"""Where the encoder workers of one run wait: reads the trace that RondelCmd
writes when RONDEL_TRACE names a file (one line a mark: microseconds, thread,
event, number) and prints the run's phases and the core time lost in each.

A worker is busy from a stretch's start to its end; the cores are the number
of workers given (default: the threads that encoded a stretch). Lost core
time is cores x wall time minus the busy time, split into: start-up (before
the first stretch starts), ramp (until every core has started a stretch),
middle, and tail (from the last moment every core was busy to the end); and
the idle core time between the first stretch's start and the last one's end,
which does not count the fixed start and end of a run.
"""
import sys
from collections import defaultdict


def load(path):
    marks = []
    with open(path) as trace:
        for line in trace:
            parts = line.split()
            if len(parts) == 4:
                marks.append((int(parts[0]), int(parts[1]), parts[2], int(parts[3])))
    marks.sort()
    return marks


def spans(marks, name):
    """Pairs of name-start / name-end per thread and number."""
    open_at, result = {}, []
    for time, thread, event, number in marks:
        if event == name + "-start":
            open_at[(thread, number)] = time
        elif event == name + "-end" and (thread, number) in open_at:
            result.append((open_at.pop((thread, number)), time, thread, number))
    return sorted(result)


def first(marks, name):
    return next((m[0] for m in marks if m[2] == name), None)


def main():
    if len(sys.argv) < 2:
        print("usage: trace_profile.py TRACE [CORES]")
        return 2
    marks = load(sys.argv[1])
    stretches = spans(marks, "stretch")
    if not stretches:
        print("trace_profile: no stretches in the trace (one stream?)")
        return 1
    workers = sorted({s[2] for s in stretches})
    cores = int(sys.argv[2]) if len(sys.argv) > 2 else len(workers)
    begin = marks[0][0]
    end = max(m[0] for m in marks)
    wall = end - begin
    # Busy workers over time, as steps.
    steps = defaultdict(int)
    for start, stop, _, _ in stretches:
        steps[start] += 1
        steps[stop] -= 1
    timeline, busy = [], 0
    for time in sorted(steps):
        busy += steps[time]
        timeline.append((time, busy))
    first_stretch = stretches[0][0]
    starts_by_worker = {}
    for start, _, thread, _ in stretches:
        starts_by_worker.setdefault(thread, start)
    all_started = max(starts_by_worker.values()) if len(starts_by_worker) >= cores else end
    full_times = [t for t, b in timeline if b >= cores]
    last_full = max(full_times) if full_times else all_started

    def busy_between(a, b):
        total, level, at = 0, 0, begin
        for time, value in timeline:
            lo, hi = max(at, a), min(time, b)
            if hi > lo:
                total += level * (hi - lo)
            at, level = time, value
        if b > at:
            total += level * (b - max(at, a))
        return total

    phases = [("start-up", begin, first_stretch), ("ramp", first_stretch, all_started),
              ("middle", all_started, max(all_started, last_full)),
              ("tail", max(all_started, last_full), end)]
    ms = lambda us: us / 1000.0
    work = sum(stop - start for start, stop, _, _ in stretches)
    print(f"trace_profile: wall {ms(wall):.1f} ms, {len(stretches)} stretches on "
          f"{len(workers)} workers, {cores} cores; busy {ms(work):.1f} core-ms, "
          f"{work / (cores * wall):.2f} of the cores")
    for name, a, b in phases:
        lost = cores * (b - a) - busy_between(a, b)
        print(f"trace_profile: {name:8s} {ms(a - begin):7.1f} to {ms(b - begin):7.1f} ms: "
              f"{ms(lost):7.1f} core-ms idle")
    last_end = max(stop for _, stop, _, _ in stretches)
    encoding = cores * (last_end - first_stretch) - busy_between(first_stretch, last_end)
    print(f"trace_profile: idle while encoding (first stretch start to last end): "
          f"{ms(encoding):.1f} core-ms, {encoding / (cores * (last_end - first_stretch)):.2f} "
          f"of the cores")
    for name in ("prepare", "probe", "copy-load", "open", "wait", "input-wait", "spare"):
        found = spans(marks, name)
        if found:
            total = sum(b - a for a, b, _, _ in found)
            print(f"trace_profile: {name:9s} {len(found):3d} times, {ms(total):7.1f} ms in all, "
                  f"first from {ms(found[0][0] - begin):.1f} ms")
    read_first, read_end = first(marks, "read-first"), first(marks, "read-end")
    if read_first is not None and read_end is not None:
        print(f"trace_profile: reading {ms(read_first - begin):.1f} to {ms(read_end - begin):.1f} ms")
    starts = sorted(starts_by_worker.values())
    print("trace_profile: first stretch of each worker at " +
          " ".join(f"{ms(s - begin):.1f}" for s in starts) + " ms")
    finish = first(marks, "finish-start")
    if finish is not None:
        print(f"trace_profile: input all handed out at {ms(finish - begin):.1f} ms, "
              f"last stretch ends at {ms(last_end - begin):.1f} ms, "
              f"run done at {ms(end - begin):.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
