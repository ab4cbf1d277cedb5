#!/usr/bin/env python3
"""Checks the manual page against the options the program itself names.

The program's option list is read from the program, never written down here,
so that this check cannot drift from it:
- the two-character options are the lines of the usage text (printed when the
  program is run without parameters) that begin with "-X<";
- the long options are the lines of the --help output that begin with "--",
  when the program has --help (it then exits with 0), and --version when it
  exits with 0; a program without them takes "--help" for the input file and
  exits with another code.

The page is rendered by man, and the items of its OPTIONS section are the
lines indented by seven blanks that begin with a minus sign. Every option of
the program must have an item; every two-character item must be an option of
the program, and so must every long item once the program lists its long
options. Every item but --help and --version names its default.

Usage: man_options.py PROGRAM PAGE
"""
import os
import re
import subprocess
import sys
import tempfile

SHORT_OPTION = re.compile(r"^(-[A-Za-z])<")
LONG_OPTION = re.compile(r"^\s*(--[a-z0-9][a-z0-9-]*)")
ITEM = re.compile(r"^ {7}(-[^\s]+)")
NO_DEFAULT = {"--help", "--version"}


def run(program, arguments, folder):
    environment = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    result = subprocess.run([program] + arguments, cwd=folder, env=environment,
                            capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode("utf-8", "replace").splitlines()


def program_options(program):
    with tempfile.TemporaryDirectory() as folder:
        _, usage = run(program, [], folder)
        short = {m.group(1).upper() for m in map(SHORT_OPTION.match, usage) if m}
        status, help_lines = run(program, ["--help"], folder)
        long = None
        if status == 0:
            # --help and --version prove themselves by their exit status,
            # whether or not the help text lists them.
            long = {m.group(1) for m in map(LONG_OPTION.match, help_lines) if m} | {"--help"}
            if run(program, ["--version"], folder)[0] == 0:
                long.add("--version")
    return short, long


def option_name(tag):
    if tag.startswith("--"):
        return re.split(r"[=\[]", tag, maxsplit=1)[0]
    return tag[:2].upper()


def page_items(page):
    environment = dict(os.environ, MANWIDTH="80")
    text = subprocess.run(["man", "--no-hyphenation", "--no-justification", "-l", page], env=environment, capture_output=True,
                          check=True).stdout.decode("utf-8", "replace")
    text = subprocess.run(["col", "-bx"], input=text.encode(), capture_output=True,
                          check=True).stdout.decode("utf-8", "replace")
    lines = text.splitlines()
    start = lines.index("OPTIONS") + 1
    end = next(i for i in range(start, len(lines)) if re.match(r"^[A-Z]", lines[i]))
    items = {}
    current = None
    for line in lines[start:end]:
        match = ITEM.match(line)
        if match:
            current = option_name(match.group(1))
            items[current] = ""
        if current is not None:
            items[current] += " " + line.strip()
    return items


def main():
    program, page = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    short, long = program_options(program)
    items = page_items(page)
    problems = []
    if not short:
        problems.append("the usage text names no option: its format changed?")
    accepted = short | (long or set())
    for option in sorted(accepted - items.keys()):
        problems.append(f"{option} is accepted by the program but has no item under OPTIONS")
    for option in sorted(items.keys() - accepted):
        if not option.startswith("--") or long is not None:
            problems.append(f"{option} has an item under OPTIONS but the program does not name it")
    for option, text in sorted(items.items()):
        if option not in NO_DEFAULT and "Default:" not in text:
            problems.append(f"the item of {option} names no default")
    print(f"options of the program: {' '.join(sorted(short))}"
          + (f" {' '.join(sorted(long))}" if long else " (no --help: long options not listed)"))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
