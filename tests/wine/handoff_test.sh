#!/usr/bin/env bash
# The Windows agent under Wine, with Discord (the stand-in) listening only on
# a Linux socket: it must hand Discord over to the Linux agent shipped beside
# it, which publishes with its own pid and ends with the game, and with the
# Windows agent; without the Linux agent it behaves as before.
#   handoff_test.sh <native build folder> <windows build folder> <wine-run>
set -u
# Needs both builds; without the Linux one there is nothing to test (77: skipped).
[ -x "$1/brellvik-presence" ] && [ -x "$1/brellvik-peer" ] || { echo "no Linux build in $1: skipped"; exit 77; }
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine_run=$3
here=$(cd "$(dirname "$wine_run")/.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/build/wineprefix}"

work=$(mktemp -d "/tmp/brellvik-handoff-$$-XXXX")
runtime=$work/runtime
mkdir -p "$runtime"
status_folder="$WINEPREFIX/drive_c/users/Public/brellvik-handoff-$$"
status_windows="C:\\users\\Public\\brellvik-handoff-$$\\status.txt"
mkdir -p "$status_folder"
passed=0
failed=0
pids=()

cleanup() {
  for p in "${pids[@]}"; do { kill -9 "$p" && wait "$p"; } 2>/dev/null; done
  for p in $(find_pids "lock:" "brellvik-presence.exe 42"); do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work" "$status_folder"
}
trap cleanup EXIT

check() {  # what, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

# Pids of processes of this test whose command line holds every pattern.
find_pids() {
  local p line pattern match
  for p in /proc/[0-9]*; do
    line=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    match=1
    for pattern in "$@"; do [[ $line == *"$pattern"* ]] || match=0; done
    [[ $line == *"$work"* || $line == *"brellvik-handoff-$$"* ]] || match=0
    [ $match = 1 ] && echo "${p#/proc/}"
  done
}

wait_for() {  # milliseconds, then a command
  local left=$1
  shift
  until "$@"; do
    [ "$left" -le 0 ] && return 1
    sleep 0.05
    left=$((left - 50))
  done
}

frames_with() { grep -c "^frame [0-9]* 1 .* ok .*$1" "$work/events.txt" 2>/dev/null; }
has_frame_with() { [ "$(frames_with "$1")" -ge "${2:-1}" ]; }
native_agent() { find_pids "brellvik-presence 42 lock:"; }
windows_agent() {
  local p
  for p in $(find_pids "brellvik-presence.exe" "42"); do
    # The stand-in game's own command line names the agent too.
    grep -q "brellvik-peer" "/proc/$p/cmdline" 2>/dev/null || echo "$p"
  done
}
end_game() { { kill -9 "$game" && wait "$game"; } 2>/dev/null; }
no_native_agent() { [ -z "$(native_agent)" ]; }
no_windows_agent() { [ -z "$(windows_agent)" ]; }
no_lock_file_left() { [ -z "$(find "$WINEPREFIX/drive_c/users" -name 'brellvik-presence-*.lock' 2>/dev/null)" ]; }

write_status() {
  printf '%s\n%s\n1765580000\n' "$1" "$2" >"$status_folder/status.txt.new"
  mv "$status_folder/status.txt.new" "$status_folder/status.txt"
}

# Starts a stand-in game under Wine, which starts the agent from folder $1.
start_game() {
  local agent_windows="Z:${1//\//\\}\\brellvik-presence.exe"
  XDG_RUNTIME_DIR=$runtime "$wine_run" "$windows/brellvik-peer.exe" game --start "$agent_windows" 42 "{pid}" \
    "$status_windows" >/dev/null 2>&1 &
  game=$!
  pids+=("$game")
}

XDG_RUNTIME_DIR=$runtime "$native/brellvik-peer" serve --events "$work/events.txt" --agent-shape >/dev/null 2>&1 &
pids+=($!)
wait_for 5000 test -S "$runtime/discord-ipc-0" || { echo "FAILED: the stand-in did not start"; exit 1; }

# 1. The game ends: the Linux agent follows.
mkdir -p "$work/bin" "$work/exe-only"
cp "$windows/brellvik-presence.exe" "$native/brellvik-presence" "$work/bin/"
cp "$windows/brellvik-presence.exe" "$work/exe-only/"
write_status "Exploring the mines" "Level 12"
started=$SECONDS
start_game "$work/bin"
check "the Linux agent publishes the status file's texts within about 10 s" \
  wait_for 14000 has_frame_with '"details":"Exploring the mines","state":"Level 12"'
echo "   published $((SECONDS - started)) s after the game started"
check "the Windows agent holds a lock file meanwhile" test -n "$(find "$WINEPREFIX/drive_c/users" -name 'brellvik-presence-*.lock')"
agent_pid=$(native_agent | head -n 1)
check "it publishes with its own pid" has_frame_with "\"pid\":${agent_pid:-none},"
write_status "Fighting" "Level 13"
check "it publishes a change" wait_for 6000 has_frame_with '"details":"Fighting","state":"Level 13"'
end_game
check "it ends within 1.5 s after the game ends" wait_for 1500 no_native_agent
check "the Windows agent ends with the game" wait_for 3000 no_windows_agent
check "no lock file is left" wait_for 2000 no_lock_file_left

# 2. The Windows agent is killed: the Linux agent follows.
before=$(frames_with '"details":"Fighting"')
start_game "$work/bin"
check "a second run publishes again" wait_for 14000 has_frame_with '"details":"Fighting"' $((before + 1))
windows_pid=$(windows_agent | head -n 1)
check "the Windows agent runs" test -n "$windows_pid"
[ -n "$windows_pid" ] && kill -9 "$windows_pid"
check "the Linux agent ends within 1.5 s after the Windows agent is killed" wait_for 1500 no_native_agent
check "the game still runs" kill -0 "$game"
end_game
check "no lock file is left after a kill" wait_for 2000 no_lock_file_left

# 3. Without the Linux agent beside it, the Windows agent behaves as before.
before=$(grep -c "^frame" "$work/events.txt")
start_game "$work/exe-only"
sleep 6
check "without the Linux agent nothing is handed over" no_native_agent
check "the Windows agent still runs" test -n "$(windows_agent)"
check "nothing reaches the Linux socket" test "$(grep -c "^frame" "$work/events.txt")" = "$before"
end_game
check "the Windows agent ends with the game" wait_for 3000 no_windows_agent

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
