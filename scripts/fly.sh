#!/usr/bin/env bash
# Fly FlightGear with the Qor panel in a browser, as an ordinary user: puts
# qorpanel's feed protocol in a data folder of this user's that FlightGear
# is told of (--data; FlightGear 2020.3 reads protocols from its data paths
# only, not from $FG_HOME), starts `qorpanel serve`
# listening for the feed, then FlightGear streaming to it, and says when the
# feed is live and where the page is. Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat << EOF
usage: scripts/fly.sh [options] [-- fgfs options...]

Flies FlightGear with the Qor panel live in a browser. With a display,
FlightGear opens its window and you fly it with its own controls. Without
one it runs headless, flown by the scripted pilot (climb, turns, descent),
or with --telnet by you over its property interface.

options:
  --aircraft NAME    FlightGear's aircraft (default c172p; its gear is fixed,
                     so the panel's own gear systems and lever keep the gear)
  --airport ICAO     where to start, in the air (default KSFO)
  --time WORD        FlightGear's time of day: noon, dusk, midnight, ...
                     (default noon); the panel's night lighting follows it
  --headless         no window even with a display
  --pilot            the scripted pilot flies (the default when headless),
                     over FlightGear's property interface on 127.0.0.1:5401
                     (QOR_PILOT_PORT chooses another)
  --telnet [PORT]    no pilot: FlightGear's property interface on
                     127.0.0.1:PORT (default 5401) for your own steering
  --feed-port N      the UDP port of the feed (default 5500)
  --web-port N       the page's port (default 8098)
  --dry-run          print what would be run, start nothing
  -h, --help         this text

Everything after -- goes to fgfs as it is (e.g. -- --season=winter).
Logs go to \${XDG_STATE_HOME:-~/.local/state}/qorpanel/ (fgfs.log,
qorpanel.log, pilot.log); the feed protocol to
\${XDG_DATA_HOME:-~/.local/share}/qorpanel/flightgear/Protocol/, which
fgfs is given with --data. Needs FlightGear 2020.3 (apt-get install
--no-install-recommends flightgear xvfb xauth dbus: 1.3 GB, as root) and
a build of the panel (scripts/build.sh, or the native and win32 presets).
EOF
}

die() {
  echo "fly.sh: $*" >&2
  exit 2
}

aircraft=c172p
airport=KSFO
time_of_day=noon
headless=
pilot=
telnet_port=
feed_port=${QOR_FEED_PORT:-5500}
web_port=${QOR_WEB_PORT:-8098}
dry_run=
fgfs_extra=()
port_number() { [[ "$2" =~ ^[0-9]+$ ]] && (($2 >= 1 && $2 <= 65535)) || die "$1: '$2' is not a port from 1 to 65535"; }
while (($#)); do
  case "$1" in
    -h | --help)
      usage
      exit 0
      ;;
    --aircraft | --airport | --time | --feed-port | --web-port)
      (($# >= 2)) || die "$1 needs a value (see --help)"
      case "$1" in
        --aircraft) aircraft=$2 ;;
        --airport) airport=$2 ;;
        --time) time_of_day=$2 ;;
        --feed-port) port_number "$1" "$2" && feed_port=$2 ;;
        --web-port) port_number "$1" "$2" && web_port=$2 ;;
      esac
      shift 2
      ;;
    --headless) headless=1 && shift ;;
    --pilot) pilot=1 && shift ;;
    --telnet)
      telnet_port=5401
      if (($# >= 2)) && [[ "$2" =~ ^[0-9]+$ ]]; then
        port_number "$1" "$2" && telnet_port=$2
        shift
      fi
      shift
      ;;
    --dry-run) dry_run=1 && shift ;;
    --)
      shift
      fgfs_extra=("$@")
      break
      ;;
    *) die "unknown option '$1' (see --help; fgfs options go after --)" ;;
  esac
done
[ -z "$pilot" ] || [ -z "$telnet_port" ] || die "--pilot and --telnet: the pilot and you would both hold the stick; choose one"
[ -n "${DISPLAY:-}" ] || headless=1
if [ -n "$headless" ] && [ -z "$telnet_port" ]; then pilot=1; fi
# The pilot steers through the property interface too, on a port of its own.
[ -z "$pilot" ] || pilot_port=${QOR_PILOT_PORT:-5401}

qorpanel=build/native/host/qorpanel
fgfs=/usr/games/fgfs
fg_home=${FG_HOME:-$HOME/.fgfs}
fg_data=${XDG_DATA_HOME:-$HOME/.local/share}/qorpanel/flightgear
protocol=$fg_data/Protocol/qorpanel.xml
state_dir=${XDG_STATE_HOME:-$HOME/.local/state}/qorpanel
gauge_dir=out/gauges
[ -f "$gauge_dir/qorasp.gau" ] || gauge_dir=build/win32/gauges

# What runs, as arrays, so that the dry run prints exactly that.
fixed_gear=()
[ "$aircraft" != c172p ] || fixed_gear=(--fixed-gear)
serve=("$qorpanel" serve panels/default.ini --gauge-dir "$gauge_dir" --port "$web_port" --feed "udp:$feed_port")
flight=(--aircraft="$aircraft" --airport="$airport" --in-air --altitude=3000 --vc=100 --heading=280
  --disable-ai-traffic --disable-real-weather-fetch --disable-terrasync --timeofday="$time_of_day"
  --data="$fg_data" --generic=socket,out,10,127.0.0.1,"$feed_port",udp,qorpanel)
[ -z "${pilot_port:-}${telnet_port}" ] || flight+=(--telnet=socket,bi,100,127.0.0.1,"${telnet_port:-$pilot_port}",tcp)
if [ -z "$headless" ]; then
  run=("$fgfs" "${flight[@]}" "${fgfs_extra[@]}")
else
  # Headless: software rendering of nothing, so the flight model keeps time.
  run=(xvfb-run -a -s "-screen 0 320x240x24" "$fgfs" "${flight[@]}" --disable-sound --geometry=160x120
    --prop:/sim/rendering/draw-mask/terrain=false --prop:/sim/rendering/draw-mask/models=false
    --prop:/sim/rendering/draw-mask/aircraft=false --prop:/sim/rendering/draw-mask/clouds=false "${fgfs_extra[@]}")
fi
# FlightGear stops at start without a D-Bus session.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || run=(dbus-run-session -- "${run[@]}")
flyer=()
[ -z "$pilot" ] || flyer=(python3 scripts/record-flight.py --pilot-only --telnet-port "$pilot_port")

if [ -n "$dry_run" ]; then
  say() { printf '%s\n' "$*"; }
  # Quoted where a shell needs it, so that it can be run as printed.
  quoted() {
    local word words=()
    for word; do
      if [[ "$word" =~ ^[A-Za-z0-9_./:=,@%+-]+$ ]]; then words+=("$word"); else words+=("'${word//\'/\'\\\'\'}'"); fi
    done
    echo "${words[*]}"
  }
  [ -x "$fgfs" ] || say "would stop: FlightGear is not installed ($fgfs); as root: apt-get install --no-install-recommends flightgear xvfb xauth dbus"
  [ -x "$qorpanel" ] || say "would build qorpanel and the gauges: cmake --preset win32, native; cmake --build"
  say "would write $protocol: $(quoted "$qorpanel" feed-protocol "${fixed_gear[@]}" -o "$protocol")"
  say "would run the panel: $(quoted "${serve[@]}") > $state_dir/qorpanel.log"
  say "would run FlightGear ($([ -n "$headless" ] && echo headless || echo in a window)): $(quoted "${run[@]}") > $state_dir/fgfs.log"
  if [ -n "$pilot" ]; then
    say "would fly the scripted pilot: $(quoted "${flyer[@]}") > $state_dir/pilot.log"
  elif [ -n "$telnet_port" ]; then
    say "would leave the steering to you: FlightGear's property interface on 127.0.0.1:$telnet_port"
  else
    say "would leave the flying to you, in FlightGear's window"
  fi
  say "the page: http://127.0.0.1:$web_port/"
  exit 0
fi

[ -x "$fgfs" ] || {
  echo "fly.sh: FlightGear is not installed ($fgfs). As root:" >&2
  echo "  apt-get install --no-install-recommends flightgear xvfb xauth dbus   # 1.3 GB" >&2
  exit 1
}
if [ ! -x "$qorpanel" ] || [ ! -f "$gauge_dir/qorasp.gau" ]; then
  echo "fly.sh: building qorpanel and the gauges (once; minutes)"
  for preset in win32 native; do
    cmake --preset "$preset" > /dev/null && cmake --build --preset "$preset" -j"$(nproc)" > /dev/null ||
      die "the build failed: run scripts/build.sh (scripts/setup.sh installs what it needs, as root)"
  done
  gauge_dir=build/win32/gauges
  serve[4]=$gauge_dir
fi

mkdir -p "$state_dir" "$(dirname "$protocol")"
"$qorpanel" feed-protocol "${fixed_gear[@]}" -o "$protocol" > /dev/null
# A lock left by a FlightGear that was killed stops the next one.
if [ -f "$fg_home/fgfs_lock.pid" ] && ! kill -0 "$(cat "$fg_home/fgfs_lock.pid" 2> /dev/null)" 2> /dev/null; then
  rm -f "$fg_home/fgfs_lock.pid"
fi

panel_pid=
fgfs_group=
pilot_pid=
stopped=
# One signal each: the panel, FlightGear's whole group (dbus-run-session and
# xvfb-run leave their children running when they are ended) and the pilot.
stop() {
  [ -z "$stopped" ] || return 0
  stopped=1
  [ -z "$pilot_pid" ] || kill "$pilot_pid" 2> /dev/null || true
  [ -z "$fgfs_group" ] || kill -- "-$fgfs_group" 2> /dev/null || true
  [ -z "$panel_pid" ] || kill "$panel_pid" 2> /dev/null || true
  wait 2> /dev/null || true
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap stop EXIT

echo "fly.sh: logs in $state_dir; the feed protocol in $protocol"
# The panel first, so that it reads FlightGear's header line. It and the
# pilot run in sessions of their own, so that Ctrl-C reaches them only
# through stop(): a second signal would end the panel without unloading
# its gauges.
setsid "${serve[@]}" > "$state_dir/qorpanel.log" 2>&1 &
panel_pid=$!
for _ in $(seq 50); do
  grep -q "qorpanel serve: .* at http" "$state_dir/qorpanel.log" && break
  kill -0 "$panel_pid" 2> /dev/null || die "the panel did not start: $(tail -n 3 "$state_dir/qorpanel.log")"
  sleep 0.1
done

setsid "${run[@]}" > "$state_dir/fgfs.log" 2>&1 &
fgfs_group=$!
echo "fly.sh: FlightGear ($aircraft at $airport, $time_of_day) loading; its first start takes minutes"
if [ -n "$pilot" ]; then
  setsid "${flyer[@]}" > "$state_dir/pilot.log" 2>&1 &
  pilot_pid=$!
fi

# FlightGear's stage, from its log, while it loads.
stage_of() {
  local log=$1
  if grep -q "Trim Results\|Starter on" "$log"; then
    echo "its flight model is starting"
  elif grep -q "\[INFO\]:nasal" "$log"; then
    echo "it is starting the aircraft's systems"
  elif grep -q "osgPlugins\|mipmapping" "$log"; then
    echo "it is loading the aircraft and the scenery"
  elif grep -q "NavCache: rebuild" "$log"; then
    echo "it is building its navigation cache (the first start only)"
  else
    echo "it is starting"
  fi
}
started=$SECONDS
said_at=$SECONDS
stage=
live=
while kill -0 "$fgfs_group" 2> /dev/null && kill -0 "$panel_pid" 2> /dev/null; do
  if [ -n "$pilot_pid" ] && ! kill -0 "$pilot_pid" 2> /dev/null; then
    echo "fly.sh: the pilot stopped (its log: $state_dir/pilot.log): $(tail -n 1 "$state_dir/pilot.log")" >&2
    pilot_pid=
  fi
  if [ -z "$live" ]; then
    if grep -q "feed udp:.*: live" "$state_dir/qorpanel.log"; then
      live=1
      echo "fly.sh: feed live after $((SECONDS - started)) s: the panel is at http://127.0.0.1:$web_port/"
      [ -z "$telnet_port" ] || echo "fly.sh: steer over 127.0.0.1:$telnet_port (e.g. 'set /controls/flight/aileron 0.1')"
    else
      now=$(stage_of "$state_dir/fgfs.log")
      # A new stage at once; the same one again every 15 s, so that a long
      # one is not taken for a hang.
      if [ "$now" != "$stage" ] || ((SECONDS - said_at >= 15)); then
        echo "fly.sh: $((SECONDS - started)) s: FlightGear loading: $now"
        stage=$now
        said_at=$SECONDS
      fi
    fi
  fi
  sleep 1
done
kill -0 "$panel_pid" 2> /dev/null || echo "fly.sh: the panel stopped: $(tail -n 3 "$state_dir/qorpanel.log")" >&2
kill -0 "$fgfs_group" 2> /dev/null || echo "fly.sh: FlightGear ended (its log: $state_dir/fgfs.log)" >&2
