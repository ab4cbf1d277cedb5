#!/usr/bin/env python3
"""Linux only: system calls that fail at random while the program converts.

fiu-run (Debian's fiu-utils) preloads a library into the program that makes
the named POSIX calls fail with a given probability, each with one of the
error numbers the call may return. The program converts a WAV onto an
existing MP3 (with one and with several encoder workers) and, in the same
run, creates or updates its settings store. Every run must end truthfully:

  - exit 0 and "[Success]", and the MP3 is the one the same run writes
    without faults (a whole file, which ffmpeg decodes to the input's
    length); or
  - exit 99 with an "Unexpected error: " line, and the old MP3 byte for byte;

and either way the store holds what it held or what a run without faults
leaves there, the program was not killed by a signal, and no temporary file
is left beside the MP3 or the store.

The faults are drawn from fiu's own generator, seeded through FIU_PRNG_SEED;
the seed of every run is printed, and a run that fails prints the command
that replays it. With several workers the threads' calls interleave
differently from run to run, so such a replay may need a few tries.

Usage:
  linux_only_fault_injection.py PROGRAM              the test (a few seconds a call)
  linux_only_fault_injection.py PROGRAM --sweep      the long sweep: six calls at
                                                     1 % to 30 %, 1 and 4 workers, 20 s
  options: --seed N (first seed, default 1), --kinds read,write,... (a subset)
"""

import argparse
import math
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

# The call kinds and the fiu failure points that make them fail.
FAILURE_POINTS = {
    "read": "posix/io/rw/read",
    "write": "posix/io/rw/write",
    "open": "posix/io/oc/open",
    "close": "posix/io/oc/close",
    "fsync": "posix/io/sync/fsync",
    "fdatasync": "posix/io/sync/fdatasync",
    "rename": "posix/io/dir/rename",
    "malloc": "libc/mm/malloc",
}

# The test: per call kind the probabilities, chosen so that some runs meet a
# fault early, some late and some none (a run makes a few hundred reads and
# writes of each kind, a few dozen opens and closes, one or two fsyncs and
# renames, and many thousands of allocations).
TEST_PROBABILITIES = {
    "read": [0.002, 0.01, 0.05],
    "write": [0.002, 0.01, 0.05],
    "open": [0.02, 0.1, 0.3],
    "close": [0.02, 0.1, 0.3],
    "fsync": [0.2, 0.5],
    "fdatasync": [0.5],
    "rename": [0.2, 0.5],
    "malloc": [0.0001, 0.001, 0.01],
}
TEST_SEEDS_PER_CASE = 2
TEST_SECONDS = 4

# The sweep: the call kinds and probabilities of the measurement it repeats.
SWEEP_KINDS = ["read", "write", "open", "close", "fsync", "rename"]
SWEEP_PROBABILITIES = [0.01, 0.02, 0.05, 0.1, 0.2, 0.3]
SWEEP_SECONDS = 20

# Faults aimed at one function of the program each, found by its dynamic
# symbol (the build exports these few): rare paths that random faults hardly
# ever reach. Per case: what it makes fail, the faults (failure point, the
# symbol's beginning, the error number to give, 0 for fiu's choice), whether
# the MP3 goes to standard output, and how the run must end.
EOPNOTSUPP = 95
TARGETED_CASES = [
    # The temporary file beside the MP3 is made, but registering it for
    # removal on an interrupt runs out of memory: the run fails, the file goes.
    ("staging registration", [("libc/mm/malloc", "_ZN11TStagedFile6Staged", 0)], False,
     "fails"),
    # The same for the named temporary file that --stdout writes first where
    # the temporary folder cannot make a file without a name.
    ("stdout staging registration",
     [("posix/io/oc/open", "_ZN14TTemporaryFile11OpenUnnamed", EOPNOTSUPP),
      ("libc/mm/malloc", "_ZN14TTemporaryFile3Own", 0)], True, "fails"),
    # The folder cannot be flushed after the rename (EIO): the MP3 stands
    # complete under its name, so the run succeeds and says so on standard
    # error.
    ("folder flush", [("posix/io/sync/fsync", "_ZNK11TStagedFile9TPlatform11FlushFolder", 5)],
     False, "warns"),
]
FOLDER_FLUSH_WARNING = "warning: the folder of "

WORKER_COUNTS = [1, 4]
# What the runs of the test ask for besides the conversion, in turn: a plain
# constant rate; a variable rate, whose header frame goes in behind an ID3v2
# tag once the file is closed (read back, then written); the info frame
# written in place and the WAV's own tags taken in a second pass over it.
# The sweep converts plainly.
VARIANTS = {
    "plain": ["-B128"],
    "vbr": ["--vbr=4", "--id3v2", "-TFaults"],
    "gapless": ["-B128", "--gapless", "--copy-tags"],
}
RATE = 44100
CHANNELS = 2
RUN_TIMEOUT = 120

OTHER_STORE = (
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
    '"Kept"="yes"\r\n\r\n'
)


def write_wav(path, seconds):
    """A two-tone chord, 16-bit stereo, with a title in a LIST INFO chunk."""
    frames = bytearray()
    for n in range(RATE * seconds):
        t = n / RATE
        left = 0.3 * math.sin(2 * math.pi * 440 * t)
        right = 0.3 * math.sin(2 * math.pi * 660 * t)
        frames += struct.pack("<hh", int(left * 32767), int(right * 32767))
    title = b"Fault test\0"
    info = b"INFO" + b"INAM" + struct.pack("<I", len(title)) + title + b"\0" * (len(title) % 2)
    chunks = (b"fmt " + struct.pack("<IHHIIHH", 16, 1, CHANNELS, RATE, RATE * 4, 4, 16) +
              b"data" + struct.pack("<I", len(frames)) + frames +
              b"LIST" + struct.pack("<I", len(info)) + info)
    with open(path, "wb") as file:
        file.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def read_bytes(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None


def decoded_seconds(path):
    """The length ffmpeg decodes from the MP3, or None when it cannot."""
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"],
                            capture_output=True, check=False)
    if result.returncode != 0 or result.stderr:
        return None
    return len(result.stdout) / (2 * CHANNELS * RATE)


class Scene:
    """The folders of one run: the input, the output folder with its old MP3,
    and the configuration folder with the store as it was before the run."""

    def __init__(self, root, wav, old_mp3, store):
        self.root = root
        self.wav = wav
        self.out_dir = os.path.join(root, "out")
        self.out = os.path.join(self.out_dir, "song.mp3")
        self.config = os.path.join(root, "config")
        self.store_dir = os.path.join(self.config, "tamrak-rondel")
        self.store = os.path.join(self.store_dir, "user.reg")
        self.old_mp3 = old_mp3
        self.old_store = store

    def reset(self):
        for folder in (self.out_dir, self.config):
            shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(self.out_dir)
        if self.old_mp3 is not None:
            with open(self.out, "wb") as file:
                file.write(self.old_mp3)
        if self.old_store is not None:
            os.makedirs(self.store_dir, mode=0o700)
            with open(self.store, "w", encoding="utf-8", newline="") as file:
                file.write(self.old_store)

    def environment(self, workers, seed=None):
        env = dict(os.environ)
        env.pop("HOME", None)
        env["XDG_CONFIG_HOME"] = self.config
        env["RONDEL_THREADS"] = str(workers)
        if seed is not None:
            env["FIU_PRNG_SEED"] = str(seed)
        return env

    def leftovers(self):
        """Files beside the MP3 and the store that a run must not leave."""
        left = [name for name in os.listdir(self.out_dir) if name != "song.mp3"]
        if os.path.isdir(self.store_dir):
            left += [name for name in os.listdir(self.store_dir)
                     if name not in ("user.reg", "user.reg.lock")]
        return left


def program_command(program, scene, variant):
    return [program, scene.wav, "-O" + scene.out] + VARIANTS[variant]


def fiu_command(point, probability):
    # -f "": no remote-control pipes left in the temporary folder.
    return ["fiu-run", "-x", "-f", "",
            "-c", f"enable_random name={point},probability={probability}"]


class Reference:
    """What a run without faults gives: the MP3 of each variant and worker
    count, and the store."""

    def __init__(self, program, scene, seconds, variants):
        self.mp3 = {}
        self.store = None
        for variant, workers in [(v, w) for v in variants for w in WORKER_COUNTS]:
            scene.reset()
            result = subprocess.run(program_command(program, scene, variant), capture_output=True,
                                    text=True, env=scene.environment(workers), check=False,
                                    timeout=RUN_TIMEOUT)
            if result.returncode != 0 or "[Success]" not in result.stdout:
                sys.exit(f"the run without faults failed ({result.returncode}):\n"
                         f"{result.stdout}{result.stderr}")
            length = decoded_seconds(scene.out)
            if length is None or abs(length - seconds) > 0.1:
                sys.exit(f"the MP3 of the run without faults decodes to {length} s, "
                         f"not {seconds} s")
            self.mp3[variant, workers] = read_bytes(scene.out)
            store = read_bytes(scene.store)
            if self.store is not None and store != self.store:
                sys.exit("runs without faults left different stores")
            self.store = store


def judge(result, scene, expected_mp3, expected_store, kind):
    """Why the run did not end truthfully; empty when it did."""
    problems = []
    if result is None:
        return ["it did not end within %d s" % RUN_TIMEOUT]
    code = result.returncode
    mp3 = read_bytes(scene.out)
    # Failing writes hit standard output too: a line the console refused is
    # lost, as in any console program, and the exit code still tells.
    lines_may_be_lost = kind == "write"
    if code < 0:
        problems.append(f"killed by signal {-code}")
    elif code == 0:
        if "[Success]" not in result.stdout and not lines_may_be_lost:
            problems.append("exit 0 without [Success]")
        if mp3 != expected_mp3:
            length = decoded_seconds(scene.out) if mp3 else None
            problems.append(f"exit 0, but the MP3 ({len(mp3 or b'')} bytes, decodes to "
                            f"{length} s) is not the one a run without faults writes")
    else:
        if code != 99:
            problems.append(f"exit {code}, not 99")
        elif "Unexpected error: " not in result.stdout and not lines_may_be_lost:
            problems.append("exit 99 without an \"Unexpected error: \" line")
        if "[Success]" in result.stdout:
            problems.append("[Success] on a failed run")
        if mp3 != scene.old_mp3:
            problems.append("the old MP3 was changed")
    store = read_bytes(scene.store)
    if store not in (scene.old_store.encode() if scene.old_store is not None else None,
                     expected_store):
        problems.append("the store is neither as before nor as a run without faults leaves it")
    left = scene.leftovers()
    if left:
        problems.append("left behind: " + ", ".join(sorted(left)))
    return problems


def outcome_line(result):
    if result is None:
        return "timeout"
    lines = (result.stdout + result.stderr).strip().splitlines()
    last = lines[-1] if lines else ""
    return f"exit {result.returncode}: {last}"


def run_case(program, scene, reference, case):
    kind, probability, workers, variant, seed = case
    scene.reset()
    command = (fiu_command(FAILURE_POINTS[kind], probability) +
               program_command(program, scene, variant))
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace",
                                env=scene.environment(workers, seed), check=False,
                                timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        result = None
    problems = judge(result, scene, reference.mp3[variant, workers], reference.store, kind)
    verdict = "ok  " if not problems else "FAIL"
    print(f"{verdict} {kind:9} p={probability:<6} workers={workers} {variant:7} seed={seed:<5} "
          f"{outcome_line(result)}", flush=True)
    if problems:
        replay = (f"XDG_CONFIG_HOME={shlex.quote(scene.config)} RONDEL_THREADS={workers} "
                  f"FIU_PRNG_SEED={seed} " + shlex.join(command))
        for problem in problems:
            print(f"     {problem}")
        print(f"     replay: {replay}")
    return not problems, result is not None and result.returncode == 0


def exported_symbol(program, prefix):
    """The full dynamic symbol of the program that begins with prefix."""
    result = subprocess.run(["nm", "-D", "--defined-only", program], capture_output=True,
                            text=True, check=True)
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields and fields[-1].startswith(prefix):
            return fields[-1]
    sys.exit(f"the program exports no symbol {prefix}... (see CMakeLists.txt)")


def run_targeted(program, scene, reference, case, workers):
    """One aimed fault; True when the run ended as the case says it must."""
    label, faults, to_stdout, expected = case
    scene.reset()
    staging = os.path.join(scene.root, "tmp")
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    command = ["fiu-run", "-x", "-f", ""]
    for point, prefix, error in faults:
        failinfo = f",failinfo={error}" if error else ""
        command += ["-c", f"enable_stack_by_name name={point}{failinfo},"
                    f"func_name={exported_symbol(program, prefix)},pos_in_stack=-1"]
    variant = "plain"
    command += ([program, scene.wav, "--stdout"] + VARIANTS[variant] if to_stdout
                else program_command(program, scene, variant))
    env = scene.environment(workers)
    env["TMPDIR"] = staging
    try:
        result = subprocess.run(command, capture_output=True, env=env, check=False,
                                timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        result = None
    problems = []
    if result is None:
        problems.append("it did not end within %d s" % RUN_TIMEOUT)
    else:
        lines = (result.stdout if not to_stdout else b"").decode(errors="replace")
        errors = result.stderr.decode(errors="replace")
        console = errors if to_stdout else lines
        if expected == "fails":
            if result.returncode != 99 or "Unexpected error: " not in console:
                problems.append(f"exit {result.returncode}, not 99 with an error line")
            if read_bytes(scene.out) != scene.old_mp3:
                problems.append("the old MP3 was changed")
        else:
            if result.returncode != 0 or "[Success]" not in console:
                problems.append(f"exit {result.returncode}, not 0 with [Success]")
            if read_bytes(scene.out) != reference.mp3[variant, workers]:
                problems.append("the MP3 is not the one a run without faults writes")
            if FOLDER_FLUSH_WARNING not in errors:
                problems.append("no warning about the folder on standard error")
        left = scene.leftovers() + os.listdir(staging)
        if left:
            problems.append("left behind: " + ", ".join(sorted(left)))
    outcome = "timeout" if result is None else f"exit {result.returncode}"
    print(f"{'ok  ' if not problems else 'FAIL'} aimed: {label}, workers={workers}: {outcome}",
          flush=True)
    for problem in problems:
        print(f"     {problem}")
    if problems:
        print("     replay: TMPDIR=" + shlex.quote(staging) + " " + shlex.join(command))
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--sweep", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kinds", default="")
    arguments = parser.parse_args()
    if shutil.which("fiu-run") is None:
        sys.exit("fiu-run is missing (Debian package fiu-utils; make deps installs it)")
    program = os.path.realpath(arguments.program)
    seconds = SWEEP_SECONDS if arguments.sweep else TEST_SECONDS
    kinds = SWEEP_KINDS if arguments.sweep else list(TEST_PROBABILITIES)
    if arguments.kinds:
        kinds = arguments.kinds.split(",")

    variants = ["plain"] if arguments.sweep else list(VARIANTS)
    cases = []
    seed = arguments.seed
    for kind in kinds:
        probabilities = SWEEP_PROBABILITIES if arguments.sweep else TEST_PROBABILITIES[kind]
        repeats = 1 if arguments.sweep else TEST_SEEDS_PER_CASE
        for probability in probabilities:
            for workers in WORKER_COUNTS:
                for _ in range(repeats):
                    cases.append((kind, probability, workers,
                                  variants[len(cases) % len(variants)], seed))
                    seed += 1
    print(f"{len(cases)} runs, seeds {arguments.seed} to {seed - 1}, "
          f"a {seconds} s WAV onto an existing MP3", flush=True)

    with tempfile.TemporaryDirectory() as root:
        wav = os.path.join(root, "input.wav")
        write_wav(wav, seconds)
        old_mp3 = b"\xff\xfb\x90\x00" + b"the MP3 that was here before" * 64
        # The store is created by even runs and updated by odd ones.
        scenes = [Scene(os.path.join(root, "create"), wav, old_mp3, None),
                  Scene(os.path.join(root, "update"), wav, old_mp3, OTHER_STORE)]
        references = [Reference(program, scene, seconds, variants) for scene in scenes]
        aimed = [run_targeted(program, scenes[0], references[0], case, workers)
                 for case in ([] if arguments.sweep else TARGETED_CASES)
                 for workers in WORKER_COUNTS]
        truthful = 0
        converted = 0
        tally = {}
        for number, case in enumerate(cases):
            kind = case[0]
            scene = scenes[number % 2]
            ok, success = run_case(program, scene, references[number % 2], case)
            truthful += ok
            converted += success
            counts = tally.setdefault(kind, [0, 0, 0])
            counts[0] += success
            counts[1] += not success
            counts[2] += not ok
    for kind, (successes, failures, untruthful) in tally.items():
        print(f"{kind:9} {successes:3} converted, {failures:3} failed, {untruthful:3} untruthful")
    print(f"{truthful} of {len(cases)} runs ended truthfully "
          f"({converted} converted, {len(cases) - converted} failed)")
    print(f"{sum(aimed)} of {len(aimed)} aimed faults ended as they must")
    return 0 if truthful == len(cases) and all(aimed) else 1


if __name__ == "__main__":
    sys.exit(main())
