#!/usr/bin/env bash
# cmake --install into a prefix of its own: everything lands below that prefix, the
# user service runs the program installed there, and the service's retry policy fits
# the program's exit codes and its stop.
#
# Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tonewell-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

# Nothing outside the prefix: every installed path is below it.
while IFS= read -r line; do
  case $line in
  *"Installing: "* | *"Up-to-date: "*)
    path=${line#*: }
    [[ $path == "$prefix"/* ]] || fail "installed outside the prefix: $path"
    ;;
  esac
done <"$scratch/install.log"

tw=$prefix/bin/tonewell
[ "$("$tw" --version)" = "tonewell $version" ] || fail "installed --version: $("$tw" --version)"

link=$prefix/etc/alsa/conf.d/50-tonewell.conf
if [ -e "$prefix/share/alsa/alsa.conf.d/50-tonewell.conf" ]; then
  [ "$(readlink "$link")" = "$prefix/share/alsa/alsa.conf.d/50-tonewell.conf" ] ||
    fail "the ALSA snippet's link does not lead into the prefix"
fi

unit=$prefix/lib/systemd/user/tonewell-restore.service
exec_line=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_line" = "$tw --keep --wait 30 --hold 20 %h/.config/tonewell/startup.twf" ] || fail "ExecStart=$exec_line"
[ "$(sed -n 's/^Type=//p' "$unit")" = exec ] || fail "Type=$(sed -n 's/^Type=//p' "$unit")"
# After the sound servers' own units, so that their restore comes first.
after=" $(sed -n 's/^After=//p' "$unit" | tr '\n' ' ') "
for server in pipewire.service pipewire-pulse.service wireplumber.service pulseaudio.service; do
  [[ $after == *" $server "* ]] || fail "not ordered after $server: After=$after"
done

# systemd's own reading of the unit; it needs no running systemd.
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian package systemd)"
mkdir -m 700 "$scratch/runtime"
XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze verify --man=no --user "$unit" \
  >"$scratch/verify" 2>&1 || true
[ ! -s "$scratch/verify" ] || fail "systemd-analyze verify: $(cat "$scratch/verify")"

# Run the service's command as systemd would for a user whose home is $scratch/home,
# and hold each exit status against the unit's restart settings: restarted after a
# failure unless the status is listed in RestartPreventExitStatus.
restart=$(sed -n 's/^Restart=//p' "$unit")
prevent=" $(sed -n 's/^RestartPreventExitStatus=//p' "$unit" | tr '\n' ' ') "
[ "$restart" = on-failure ] || fail "Restart=$restart"
# Every run the start limit allows fits in its interval, however long each waits and
# holds: else the runs never add up to the limit and a failing restore goes on for ever.
wait_s=$(sed -n 's/^ExecStart=.*--wait \([0-9]*\) .*/\1/p' "$unit")
hold_s=$(sed -n 's/^ExecStart=.*--hold \([0-9]*\) .*/\1/p' "$unit")
pause_s=$(sed -n 's/^RestartSec=//p' "$unit")
burst=$(sed -n 's/^StartLimitBurst=//p' "$unit")
interval=$(sed -n 's/^StartLimitIntervalSec=//p' "$unit")
[ $((burst * (wait_s + hold_s + pause_s + 5))) -le "$interval" ] ||
  fail "$burst runs of up to $((wait_s + hold_s)) s do not fit in StartLimitIntervalSec=$interval"
run_service() {
  local cmd=${exec_line//%h/$scratch/home}
  # shellcheck disable=SC2086 # the command line splits at spaces, as systemd's does
  env TONEWELL_DRIVER=sim TONEWELL_SIM_CARD="$scratch/sim-card" $cmd 2>/dev/null
}
card() { env TONEWELL_DRIVER=sim TONEWELL_SIM_CARD="$scratch/sim-card" "$prefix/bin/tonewell-card" "$@"; }
card reset

# No startup profile saved: the profile is unusable, so no retry.
mkdir -p "$scratch/home/.config/tonewell"
status=0
run_service || status=$?
[ "$status" -eq 1 ] || fail "without a startup profile the service's command exited $status"
[[ $prevent == *" 1 "* ]] || fail "exit 1 would be retried"

# The service's command stays (--keep) until systemctl stops it with SIGTERM: status 0.
# Started in the background, its stderr in a file; `until` waits for what it says.
start_service() {
  local cmd=${exec_line//%h/$scratch/home}
  # shellcheck disable=SC2086 # the command line splits at spaces, as systemd's does
  env TONEWELL_DRIVER=sim TONEWELL_SIM_CARD="$scratch/sim-card" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/no-bus" $cmd 2>"$scratch/service.err" &
  service=$!
}
until_true() { # what, condition...
  local what=$1
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  kill "$service" 2>/dev/null || true
  fail "$what: $(cat "$scratch/service.err")"
}
stop_service() {
  kill -TERM "$service"
  status=0
  wait "$service" || status=$?
  [ "$status" -eq 0 ] || fail "stopped with SIGTERM, the service's command exited $status"
}

# The card refusing every write of the first apply: said in a line, and status 2, which
# the unit retries.
printf 'TWF\033' >"$scratch/home/.config/tonewell/startup.twf"
head -c 29 /dev/zero >>"$scratch/home/.config/tonewell/startup.twf"
card fail-writes 1000
start_service
status=0
wait "$service" || status=$?
[ "$status" -eq 2 ] || fail "with the card refusing writes the service's command exited $status"
grep -q 'writes failed' "$scratch/service.err" || fail "with the card refusing writes, no line"
[[ $prevent != *" 2 "* ]] || fail "exit 2 would not be retried"
card fail-writes 0

# The card ready: applied, and kept until stopped.
card reset
start_service
master_is_the_profiles() { [ "$(card get 14 0)" = 0 ]; }
until_true "the startup profile's Master is not on the card" master_is_the_profiles
stop_service
