#!/usr/bin/env bash
# A folder of WAV files converted on two machines with GNU parallel, as the
# README shows: each job's file goes to a machine with --transferfile, is
# converted there, and its MP3 comes back with --return. The two machines are
# two ssh servers that this test starts as the current user, on two loopback
# addresses of this machine, each with its own configuration, host key and
# allowed client key made here; they are stopped when the test ends.
#
# The MP3s that come back must be the bytes that the same conversion gives
# here, one file at a time. Exit code 77 (skipped) only when no ssh server
# can be started.
#
# Usage: parallel_ssh_test.sh RONDELCMD
set -euo pipefail

program=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/rondel-parallel-ssh-XXXXXX")
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "parallel_ssh_test: $*" >&2; exit 1; }
skip() { echo "parallel_ssh_test: skipped: $*" >&2; exit 77; }

for tool in parallel ssh ssh-keygen sox cmp; do
  command -v "$tool" >/dev/null || fail "$tool is missing (make deps)"
done
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || fail "sshd is missing (make deps: openssh-server)"

# Keys: one host key for both servers, one client key they both accept.
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
user=$(id -un)

# Root's server checks its privilege separation folder before it starts.
if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
  mkdir -p /run/sshd && chmod 755 /run/sshd
fi

# Starts a server on address $1 at a free high port; prints the port.
start_server() {
  local address=$1 port attempt
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + (RANDOM * 7 + attempt * 131) % 40000))
    cat >"$work/sshd_$address.conf" <<CONF
ListenAddress $address:$port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd_$address.pid
AllowUsers $user
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
LogLevel ERROR
CONF
    "$sshd" -D -e -f "$work/sshd_$address.conf" 2>>"$work/sshd_$address.log" &
    local pid=$!
    # Up once a client gets in.
    local tries
    for tries in $(seq 1 50); do
      if ! kill -0 "$pid" 2>/dev/null; then
        break
      fi
      if ssh -F "$work/ssh_config" -p "$port" -o "HostName=$address" probe true 2>/dev/null; then
        servers+=("$pid")
        echo "$port" >"$work/port_$address"
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return 1
}

cat >"$work/ssh_config" <<CONF
Host *
  User $user
  IdentityFile $work/client_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  ConnectTimeout 5
CONF

for address in 127.0.0.2 127.0.0.3; do
  start_server "$address" ||
    skip "no ssh server could be started on $address: $(tail -n 3 "$work/sshd_$address.log" 2>/dev/null)"
done
{
  echo "Host machine1"
  echo "  HostName 127.0.0.2"
  echo "  Port $(cat "$work/port_127.0.0.2")"
  echo "Host machine2"
  echo "  HostName 127.0.0.3"
  echo "  Port $(cat "$work/port_127.0.0.3")"
  cat "$work/ssh_config"
} >"$work/ssh_config.machines"

# The folder: eight short songs. (Names with blanks are left out: parallel's
# --return quotes them twice when each job has a folder of its own.)
mkdir -p "$work/music" "$work/here"
for i in 1 2 3 4 5 6 7 8; do
  sox -R -n -r 44100 -c 2 -b 16 "$work/music/song-$i.wav" synth "$((2 + i))" pinknoise \
    synth "$((2 + i))" sine mix "$((200 * i))" vol 0.3
done

# The recipe of the README, with the two machines and their ssh settings.
# Every job gets a folder of its own on its machine (--workdir ...), which
# --cleanup removes with the transferred and returned files.
(
  cd "$work/music"
  ls -- *.wav | parallel --ssh "ssh -F $work/ssh_config.machines" \
    --sshlogin 2/machine1,2/machine2 --workdir ... --joblog "$work/jobs.log" \
    --transferfile {} --return {.}.mp3 --cleanup \
    "RONDEL_THREADS=1 $program \"\$PWD\"/{} -O\"\$PWD\"/{.}.mp3 >/dev/null"
) || fail "the conversion over ssh failed"

count=0
for wav in "$work/music"/*.wav; do
  base=$(basename "$wav" .wav)
  mp3="$work/music/$base.mp3"
  [ -s "$mp3" ] || fail "$base.mp3 did not come back"
  RONDEL_THREADS=1 "$program" "$wav" "-O$work/here/$base.mp3" >/dev/null ||
    fail "$base.wav did not convert here"
  cmp -s "$mp3" "$work/here/$base.mp3" || fail "$base.mp3 differs from the file converted here"
  count=$((count + 1))
done
[ "$count" = 8 ] || fail "$count files instead of 8"
# Both machines converted some of the files.
for machine in machine1 machine2; do
  awk -v m="$machine" 'NR > 1 && $2 == m' "$work/jobs.log" | grep -q . ||
    fail "$machine converted nothing: $(cat "$work/jobs.log")"
done
for pid in "${servers[@]}"; do
  kill -0 "$pid" 2>/dev/null || fail "a server stopped during the run"
done
echo "parallel_ssh_test: 8 files converted on two machines, the same bytes as here"
