#!/usr/bin/env bash
# The Windows programs under Wine, run as Wine runs them, where a test needs
# more than a Windows program can do: Linux processes, Unix file modes, and
# Wine's own trace.
#
# Most of it with Discord (the stand-in) listening only on a Linux socket, as
# Linux players install and play: the Linux agent written
# by a Windows installer (no execute bit) into a folder whose name has
# spaces, parentheses and letters outside ASCII, a status path longer than
# MAX_PATH, lock files left behind by a Wine killed earlier. The Windows agent
# must hand Discord over to the Linux agent, which publishes at once with
# its own pid and ends with the game, and with the Windows agent; when the
# Linux agent dies, the Windows agent starts another, never more than once a
# (scaled) minute; without the Linux agent it behaves as before. The Windows
# doctor asks the Linux doctor where Discord is on the Linux side.
#
# Last, with Discord on the Windows side: a status path too long for Windows'
# plain form is opened in its long form (\\?\...), which Wine's trace of
# CreateFileW shows, since Wine itself opens either.
#   wine_test.sh <native build folder> <windows build folder> <wine-run>
set -u
# Needs both builds; without the Linux one there is nothing to test (77: skipped).
[ -x "$1/brellvik-presence" ] && [ -x "$1/brellvik-discord-stand-in" ] && [ -x "$1/brellvik-presence-doctor" ] ||
  { echo "no Linux build in $1: skipped"; exit 77; }
native=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine_run=$3
# The prefix wine-run runs every program of this test in, whose files the
# test reaches from Linux.
WINEPREFIX=$("$wine_run" --prefix) || exit 1
export WINEPREFIX
# Arguments with letters outside ASCII reach Windows programs whole only in a
# UTF-8 locale.
export LC_ALL=C.UTF-8

work=$(mktemp -d "/tmp/brellvik-handoff-$$-XXXX")
runtime=$work/runtime
mkdir -p "$runtime"
marker="brellvik-handoff-$$"
status_folder="$WINEPREFIX/drive_c/users/Public/$marker"
status_windows="C:\\users\\Public\\$marker\\status.txt"
# Where a Windows installer puts a game: spaces, parentheses, Polish and Cyrillic.
install_name="Brellvik ($marker) Gra ł ж"
install_folder="$WINEPREFIX/drive_c/Program Files (x86)/$install_name"
install_windows="C:\\Program Files (x86)\\$install_name"
# A status path of over 300 characters, in folders named the same way.
long_tail="$(printf 'a%.0s' {1..90})/$(printf 'b%.0s' {1..90})/Stan gry (ł ж) $(printf 'c%.0s' {1..60})"
long_folder="$status_folder/$long_tail"
long_status_windows="$status_windows"
long_status_windows="C:\\users\\Public\\$marker\\${long_tail//\//\\}\\status.txt"
# Wine's temporary folder for the user, wherever this Wine keeps it.
temp_folders=()
for folder in "$WINEPREFIX"/drive_c/users/*/Temp "$WINEPREFIX"/drive_c/users/*/AppData/Local/Temp; do
  [ -d "$folder" ] && temp_folders+=("$folder")
done
mkdir -p "$status_folder" "$long_folder" "$install_folder"
passed=0
failed=0
pids=()

# The lock file names a Windows agent of pid 4 to 4096 would use (Wine's pids
# are multiples of 4, and small ones come round again in every session).
stale_lock_names() {
  awk 'BEGIN { for (p = 4; p <= 4096; p += 4) { s = ""; for (q = p; q > 0; q = int(q / 16)) s = s sprintf("%c", 97 + q % 16); print "brellvik-presence-" s ".lock" } }'
}

cleanup() {
  for p in "${pids[@]}"; do { kill -9 "$p" && wait "$p"; } 2>/dev/null; done
  for p in $(find_pids " 42 "); do kill -9 "$p" 2>/dev/null; done
  local folder name
  for folder in "${temp_folders[@]}"; do
    while read -r name; do rm -f "$folder/$name"; done < <(stale_lock_names)
  done
  rm -rf "$work" "$status_folder" "$install_folder"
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
    [[ $line == *"$work"* || $line == *"$marker"* ]] || match=0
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
native_agent() { find_pids " 42 lock:"; }
windows_agent() {
  local p
  for p in $(find_pids "brellvik-presence.exe" "42"); do
    # The stand-in game's own command line names the agent too.
    grep -q "brellvik-test-game" "/proc/$p/cmdline" 2>/dev/null || echo "$p"
  done
}
end_game() { { kill -9 "$game" && wait "$game"; } 2>/dev/null; }
no_native_agent() { [ -z "$(native_agent)" ]; }
has_native_agent() { [ -n "$(native_agent)" ]; }
# A Linux agent other than the one given.
new_native_agent() { native_agent | grep -vx "$1" | head -n 1; }
has_new_native_agent() { [ -n "$(new_native_agent "$1")" ]; }
no_windows_agent() { [ -z "$(windows_agent)" ]; }
lock_files() { find "${temp_folders[@]}" -name 'brellvik-presence-*.lock' 2>/dev/null | wc -l; }
lock_files_are() { [ "$(lock_files)" = "$1" ]; }
copies_left() { find "${temp_folders[@]}" "$install_folder" -name 'brellvik-presence-*.exe' 2>/dev/null | wc -l; }
no_copy_left() { [ "$(copies_left)" = 0 ]; }
now_ms() { date +%s%3N; }

write_status() {  # folder, details, state
  printf '%s\n%s\n1765580000\n' "$2" "$3" >"$1/status.txt.new"
  mv "$1/status.txt.new" "$1/status.txt"
}

# Starts a stand-in game under Wine, which starts the agent from a Windows
# folder, with a Windows status path.
start_game() {  # agent's Windows folder, status path
  XDG_RUNTIME_DIR=$runtime "$wine_run" "$windows/brellvik-test-game.exe" --start "$1\\brellvik-presence.exe" 42 \
    "{pid}" "$2" >/dev/null 2>&1 &
  game=$!
  pids+=("$game")
}

windows_folder_of() { local path=$1; echo "Z:${path//\//\\}"; }

XDG_RUNTIME_DIR=$runtime "$native/brellvik-discord-stand-in" --quiet --events "$work/events.txt" --agent-shape \
  --page "$work/cards.html" >/dev/null 2>&1 &
pids+=($!)
wait_for 5000 test -S "$runtime/discord-ipc-0" || { echo "FAILED: the stand-in did not start"; exit 1; }

echo "1. Installed by a Windows installer, with lock files left behind by a Wine killed earlier"
cp "$windows/brellvik-presence.exe" "$install_folder/"
# Written by a Windows program, as an installer writes it: Wine gives it no
# execute bit. (cmd copies under a plain name; the rename keeps the file.)
"$wine_run" cmd /c copy "$(windows_folder_of "$native")\\brellvik-presence" "C:\\users\\Public\\$marker\\agent" >/dev/null 2>&1
mv "$status_folder/agent" "$install_folder/brellvik-presence"
check "the Linux agent was written without its execute bit" test "$(stat -c %a "$install_folder/brellvik-presence")" = 644
for folder in "${temp_folders[@]}"; do
  while read -r name; do printf 'stale' >"$folder/$name"; done < <(stale_lock_names)
done
stale_before=$(lock_files)
write_status "$long_folder" "Exploring the mines" "Level 12"
started_ms=$(now_ms)
start_game "$install_windows" "$long_status_windows"
check "the Linux agent starts" wait_for 14000 has_native_agent
native_started_ms=$(now_ms)
check "it publishes the texts of a status file with a path of ${#long_status_windows} characters" \
  wait_for 6000 has_frame_with '"details":"Exploring the mines","state":"Level 12"'
shown_ms=$(now_ms)
echo "   shown $((shown_ms - started_ms)) ms after the game started, $((shown_ms - native_started_ms)) ms after the Linux agent did"
check "the Linux agent publishes at once, without a tick's wait first" test $((shown_ms - native_started_ms)) -lt 2500
agent_pid=$(native_agent | head -n 1)
check "it publishes with its own pid" has_frame_with "\"pid\":${agent_pid:-none},"
write_status "$long_folder" "Fighting" "Level 13"
check "it publishes a change" wait_for 6000 has_frame_with '"details":"Fighting","state":"Level 13"'
end_game
check "it ends within 1.5 s after the game ends" wait_for 1500 no_native_agent
check "the Windows agent ends with the game" wait_for 3000 no_windows_agent
check "the lock file it used, a left-behind one, is gone, and no other" wait_for 2000 lock_files_are $((stale_before - 1))
# Wine keeps the file a Linux program was started from open in the starter
# until it ends, so the copy goes with the Windows agent.
check "the copy the Linux agent was started from is gone" wait_for 2000 no_copy_left
for folder in "${temp_folders[@]}"; do
  while read -r name; do rm -f "$folder/$name"; done < <(stale_lock_names)
done

echo "2. The Windows agent is killed: the Linux agent follows"
mkdir -p "$work/bin" "$work/exe-only"
cp "$windows/brellvik-presence.exe" "$native/brellvik-presence" "$work/bin/"
cp "$windows/brellvik-presence.exe" "$work/exe-only/"
write_status "$status_folder" "Exploring" "Level 14"
start_game "$(windows_folder_of "$work/bin")" "$status_windows"
check "a second run publishes" wait_for 14000 has_frame_with '"details":"Exploring","state":"Level 14"'
windows_pid=$(windows_agent | head -n 1)
check "the Windows agent runs" test -n "$windows_pid"
[ -n "$windows_pid" ] && kill -9 "$windows_pid"
check "the Linux agent ends within 1.5 s after the Windows agent is killed" wait_for 1500 no_native_agent
check "the game still runs" kill -0 "$game"
end_game
check "no lock file is left after a kill" wait_for 2000 lock_files_are 0

echo "3. The Linux agent dies during the game (agent with a tick of 60 ms, a minute of 1.2 s)"
mkdir -p "$work/fast" "$work/fast-failing"
cp "$windows/brellvik-presence-fast.exe" "$work/fast/brellvik-presence.exe"
# Without its execute bit again, so that every start goes through a copy.
install -m 644 "$native/brellvik-presence" "$work/fast/"
write_status "$status_folder" "Exploring" "Level 15"
start_game "$(windows_folder_of "$work/fast")" "$status_windows"
check "the Linux agent publishes" wait_for 14000 has_frame_with '"state":"Level 15"'
first_agent=$(native_agent | head -n 1)
first_start_ms=$(now_ms)
[ -n "$first_agent" ] && kill -9 "$first_agent"
check "another Linux agent is started" wait_for 5000 has_new_native_agent "$first_agent"
second_start_ms=$(now_ms)
second_agent=$(new_native_agent "$first_agent")
check "and the presence shows again, from the new agent" \
  wait_for 3000 has_frame_with "\"pid\":${second_agent:-none},.*\"state\":\"Level 15\""
echo "   started again $((second_start_ms - first_start_ms)) ms after the first start"
end_game
check "the Windows agent ends with the game" wait_for 3000 no_windows_agent

echo "4. A Linux agent that always exits at once, without its execute bit, all evening"
cp "$windows/brellvik-presence-fast.exe" "$work/fast-failing/brellvik-presence.exe"
printf '#!/bin/sh\ndate +%%s%%3N >>"%s"\n' "$work/starts.txt" >"$work/fast-failing/brellvik-presence"
chmod 644 "$work/fast-failing/brellvik-presence"
start_game "$(windows_folder_of "$work/fast-failing")" "$status_windows"
# The Windows agent's handles after each start, and the most copies seen at once.
handles_after=()
most_copies=0
last_count=0
deadline=$(($(now_ms) + 25000))
while [ "$(now_ms)" -lt "$deadline" ]; do
  copies=$(copies_left)
  [ "$copies" -gt "$most_copies" ] && most_copies=$copies
  count=$(wc -l <"$work/starts.txt" 2>/dev/null || echo 0)
  if [ "$count" -gt "$last_count" ]; then
    last_count=$count
    sleep 0.3
    handles_after+=("$("$wine_run" "$windows/brellvik-handles.exe" brellvik-presence.exe 2>/dev/null | awk '{ print $2; exit }')")
    [ "$count" -ge 4 ] && break
  fi
  sleep 0.05
done
end_game
mapfile -t starts <"$work/starts.txt"
gaps=()
for ((i = 1; i < ${#starts[@]}; i++)); do gaps+=($((starts[i] - starts[i - 1]))); done
echo "   ${#starts[@]} starts, ${gaps[*]} ms apart; the Windows agent's handles after each: ${handles_after[*]}; at most $most_copies copies at once"
check "it is started again and again" test "${#starts[@]}" -ge 4
# Each one gone at once doubles the wait: 2, 4, 8 minutes (2.4, 4.8, 9.6 s).
backs_off() {
  local i least=2400
  for ((i = 0; i < ${#gaps[@]}; i++)); do
    [ "${gaps[i]}" -ge $((least * 95 / 100)) ] || return 1
    least=$((least * 2))
  done
}
check "each start waits twice as long as the one before" backs_off
check "every start goes through one copy, never more at once" test "$most_copies" = 1
flat() {
  local count
  [ "${#handles_after[@]}" -ge 3 ] || return 1
  for count in "${handles_after[@]}"; do [ "$count" = "${handles_after[0]}" ] || return 1; done
}
check "the Windows agent's handles stay flat from start to start" flat
check "the Windows agent ends with the game" wait_for 3000 no_windows_agent
check "no copy is left after the game" wait_for 2000 no_copy_left

echo "5. Without the Linux agent beside it, the Windows agent behaves as before"
before=$(grep -c "^frame" "$work/events.txt")
start_game "$(windows_folder_of "$work/exe-only")" "$status_windows"
sleep 6
check "without the Linux agent nothing is handed over" no_native_agent
check "the Windows agent still runs" test -n "$(windows_agent)"
check "nothing reaches the Linux socket" test "$(grep -c "^frame" "$work/events.txt")" = "$before"
end_game
check "the Windows agent ends with the game" wait_for 3000 no_windows_agent

echo "6. The Windows doctor asks the Linux doctor"
cp "$windows/brellvik-presence-doctor.exe" "$install_folder/"
"$wine_run" cmd /c copy "$(windows_folder_of "$native")\\brellvik-presence-doctor" "C:\\users\\Public\\$marker\\doctor" >/dev/null 2>&1
mv "$status_folder/doctor" "$install_folder/brellvik-presence-doctor"
XDG_RUNTIME_DIR=$runtime "$wine_run" "$install_folder/brellvik-presence-doctor.exe" 42 "$long_status_windows" --hold 0 \
  >"$work/doctor.txt" 2>&1
code=$?
check "with Discord on the Linux side only, it exits as the Linux doctor does: 0" test "$code" = 0
check "and shows the Linux doctor's report" grep -q "Discord took it" "$work/doctor.txt"
check "which looked at the Linux socket" grep -q "$runtime/discord-ipc-0: Discord is here" "$work/doctor.txt"
check "and read the status file" grep -q 'details "Fighting"' "$work/doctor.txt"
# In the player's language: the Windows doctor takes it from Windows, and
# hands it on to the Linux doctor. (A locale this machine lacks makes Wine
# take names as ASCII, so the doctors lie in a folder with an ASCII name.)
mkdir -p "$work/doctors"
cp "$windows/brellvik-presence-doctor.exe" "$native/brellvik-presence-doctor" "$work/doctors/"
LC_ALL=pl_PL.UTF-8 XDG_RUNTIME_DIR=$runtime "$wine_run" "$work/doctors/brellvik-presence-doctor.exe" 42 \
  "$status_windows" --hold 0 >"$work/doctor-pl.txt" 2>&1
code=$?
check "for a Polish Windows, it exits as the Linux doctor does: 0" test "$code" = 0
check "and says in Polish that it asks the Linux doctor" grep -q "Nie ma tu potoku Discorda" "$work/doctor-pl.txt"
check "whose report is in Polish too" grep -q "Discord ją przyjął" "$work/doctor-pl.txt"
# Double-clicked while the game runs: no arguments. It finds the game's
# Windows agent, reads its command line through its PEB, and the Linux
# doctor it asks hands its report back, to be saved with its own.
write_status "$status_folder" "Exploring" "Level 17"
start_game "$install_windows" "$status_windows"
check "a game's agent hands over to the Linux agent" wait_for 14000 has_frame_with '"state":"Level 17"'
mkdir -p "$work/home"
desktop_report() { ls "$WINEPREFIX"/drive_c/users/*/Desktop/brellvik-presence-report.txt 2>/dev/null | head -n 1; }
rm -f "$(desktop_report)"
HOME=$work/home XDG_RUNTIME_DIR=$runtime "$wine_run" "$install_folder/brellvik-presence-doctor.exe" --hold 0 \
  </dev/null >"$work/doctor-found.txt" 2>&1
code=$?
end_game
check "with no arguments, it finds the game's agent and exits as the Linux doctor does: 0" test "$code" = 0
check "it names the agent it found, and the game" \
  grep -q "It runs (process [0-9]*) for the game brellvik-test-game.exe (process [0-9]*)" "$work/doctor-found.txt"
check "the Linux doctor shook hands as the agent's application" grep -q "Handshake as application 42" "$work/doctor-found.txt"
check "and read the agent's status file" grep -q 'details "Exploring"' "$work/doctor-found.txt"
# The Linux doctor prints LF line ends into the console, the Windows one CR LF.
same_as_shown() { [ -n "$(desktop_report)" ] && cmp -s <(tr -d '\r' <"$(desktop_report)") <(tr -d '\r' <"$work/doctor-found.txt"); }
check "the report on the Desktop is the one shown, the Linux doctor's part included" same_as_shown
check "the Linux doctor saved no report of its own" test -z "$(ls -A "$work/home")"
[ "$failed" = 0 ] || { echo "--- doctor's report"; cat "$work/doctor-found.txt"; }

# Started in a console of its own, as a double click starts it, it waits for
# Enter before its window closes; with its input from NUL it never does.
mkfifo "$work/keys"
script -qfc "'$wine_run' '$work/doctors/brellvik-presence-doctor.exe' --hold 0" "$work/console.txt" \
  <"$work/keys" >/dev/null 2>&1 &
console=$!
pids+=("$console")
exec 8>"$work/keys"
# Wine's console draws its text with escape sequences between the letters.
console_asks() { sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.txt" 2>/dev/null | grep -q "Enter"; }
check "in a console of its own, it asks for Enter" wait_for 15000 console_asks
check "and waits for it" kill -0 "$console"
printf '\r' >&8
console_closed() { ! kill -0 "$console" 2>/dev/null; }
check "Enter closes it" wait_for 10000 console_closed
exec 8>&-
"$wine_run" cmd /c "$(windows_folder_of "$work/doctors")\\brellvik-presence-doctor.exe --hold 0 <NUL" \
  >"$work/doctor-nul.txt" 2>&1 &
nul_doctor=$!
pids+=("$nul_doctor")
nul_doctor_ended() { ! kill -0 "$nul_doctor" 2>/dev/null; }
check "with its input from NUL, it ends without waiting" wait_for 15000 nul_doctor_ended
check "having said where its report is" grep -q "This report is saved in" "$work/doctor-nul.txt"
[ "$failed" = 0 ] || { echo "--- doctor's report"; cat "$work/doctor-nul.txt"; }

rm "$install_folder/brellvik-presence-doctor"
XDG_RUNTIME_DIR=$runtime "$wine_run" "$install_folder/brellvik-presence-doctor.exe" 42 --hold 0 \
  >"$work/doctor-missing.txt" 2>&1
code=$?
check "without the Linux doctor, it exits 3" test "$code" = 3
check "and says what is missing, and where" grep -q "The Linux doctor is missing: it belongs at .*$marker.*brellvik-presence-doctor" "$work/doctor-missing.txt"
[ "$failed" = 0 ] || { echo "--- doctor's report"; cat "$work/doctor.txt" "$work/doctor-pl.txt" "$work/doctor-missing.txt"; }

echo "7. With Discord on the Windows side, a status path of ${#long_status_windows} characters opens in its long form"
XDG_RUNTIME_DIR=$runtime "$wine_run" "$windows/brellvik-discord-stand-in.exe" --quiet --events "$work/pipe-events.txt" --agent-shape \
  --page "$(windows_folder_of "$work")\\pipe-cards.html" >/dev/null 2>&1 &
pids+=($!)
pipe_peer_listens() { grep -q "^listening" "$work/pipe-events.txt" 2>/dev/null; }
check "the stand-in listens on its pipe" wait_for 10000 pipe_peer_listens
write_status "$long_folder" "Exploring the mines" "Level 16"
# Wine writes its trace to the Unix standard error, which the agent takes
# from the game that starts it.
XDG_RUNTIME_DIR=$runtime WINEDEBUG=+file "$wine_run" "$windows/brellvik-test-game.exe" --start \
  "$(windows_folder_of "$work/exe-only")\\brellvik-presence.exe" 42 "{pid}" "$long_status_windows" \
  >/dev/null 2>"$work/trace.txt" &
game=$!
pids+=("$game")
pipe_frame() { grep -q "^frame [0-9]* 1 .* ok .*$1" "$work/pipe-events.txt" 2>/dev/null; }
check "the agent publishes the status file's texts on the pipe" wait_for 14000 pipe_frame '"state":"Level 16"'
end_game
check "the Windows agent ends with the game" wait_for 3000 no_windows_agent
# The Windows doctor on the pipe, in the language Windows names for the
# user, unless --language says otherwise.
windows_doctor_says() {  # LC_ALL, expected words, then the doctor's options
  local locale=$1 words=$2
  shift 2
  LC_ALL=$locale "$wine_run" "$windows/brellvik-presence-doctor.exe" 42 --hold 0 "$@" >"$work/doctor-pipe.txt" 2>&1 &&
    grep -q "$words" "$work/doctor-pipe.txt"
}
check "the Windows doctor speaks Polish to a Polish Windows" windows_doctor_says pl_PL.UTF-8 "Discord ją przyjął"
check "and English to an English one" windows_doctor_says en_US.UTF-8 "Discord took it"
check "and Polish to an English one with --language pl" windows_doctor_says en_US.UTF-8 "Discord ją przyjął" --language pl
check "and English to a Polish one with --language en" windows_doctor_says pl_PL.UTF-8 "Discord took it" --language en
# The trace writes each backslash of a name twice: \\?\C: is \\\\?\\C:.
check "it opened the status file as \\\\?\\C:\\..." grep -q 'CreateFileW L"\\\\\\\\?\\\\C:\\\\users\\\\Public\\\\'"$marker" "$work/trace.txt"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
