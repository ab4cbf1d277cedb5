#!/usr/bin/env bash
# Every operating-system call lives in src/os/: no other file of the program
# includes an operating-system header. Lists the lines that do and fails.
# (Library headers such as <lame/lame.h> and compiler intrinsics such as
# <emmintrin.h> are not operating-system headers.)
set -euo pipefail
cd "$(dirname "$0")/.."

os_headers='windows|winbase|winnt|winreg|shlobj|shellapi|mmreg|mmsystem|msacm|unistd|fcntl|dlfcn|sched|pthread|signal|langinfo|locale|poll|termios|dirent|pwd|grp|spawn|sys/[a-z_]+|cpuid'
if matches=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${os_headers})\.h>" src --include='*.cpp' --include='*.h' | grep -v '^src/os/'); then
    echo "Operating-system headers included outside src/os/:"
    echo "$matches"
    exit 1
fi
