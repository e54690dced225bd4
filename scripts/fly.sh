#!/usr/bin/env bash
# Fly FlightGear with the Qor panel in a browser: installs FlightGear when it
# is missing, puts qorpanel's feed protocol into FlightGear's Protocol folder,
# starts `qorpanel serve` listening for the feed, then FlightGear streaming
# to it (in a window where there is a display, headless under Xvfb
# otherwise), and prints the page's address. Ctrl-C stops both.
#
#   scripts/fly.sh                      # the c172p in the air near KSFO
#   QOR_AIRCRAFT=ufo scripts/fly.sh     # another aircraft of FlightGear's
#
# QOR_FEED_PORT (default 5500) and QOR_WEB_PORT (default 8098) choose the
# ports. Not part of the tests: FlightGear's data is about 1.3 GB.
set -euo pipefail
cd "$(dirname "$0")/.."

feed_port=${QOR_FEED_PORT:-5500}
web_port=${QOR_WEB_PORT:-8098}
aircraft=${QOR_AIRCRAFT:-c172p}
qorpanel=build/native/host/qorpanel
fgfs=/usr/games/fgfs
protocol_dir=/usr/share/games/flightgear/Protocol

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

[ -x "$qorpanel" ] || { echo "fly.sh: $qorpanel is not built (scripts/build.sh)" >&2; exit 1; }
gauge_dir=out/gauges
[ -d "$gauge_dir" ] || gauge_dir=build/win32/gauges
[ -f "$gauge_dir/qorasp.gau" ] || { echo "fly.sh: no shipped gauge files in $gauge_dir (scripts/build.sh)" >&2; exit 1; }

if [ ! -x "$fgfs" ]; then
  echo "fly.sh: installing FlightGear (about 1.3 GB)"
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends flightgear xvfb xauth dbus
fi

# The c172p's gear is fixed: the panel's own gear systems and the lever keep it.
fixed_gear=()
[ "$aircraft" = c172p ] && fixed_gear=(--fixed-gear)
protocol=$(mktemp)
"$qorpanel" feed-protocol "${fixed_gear[@]}" -o "$protocol" > /dev/null
as_root install -m 644 "$protocol" "$protocol_dir/qorpanel.xml"
rm -f "$protocol" "$HOME/.fgfs/fgfs_lock.pid"

pids=()
fgfs_group=
# FlightGear runs in a group of its own (dbus-run-session and xvfb-run leave
# their children running when they are ended): the whole group is stopped.
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  [ -z "$fgfs_group" ] || kill -- "-$fgfs_group" 2> /dev/null || true
}
trap stop EXIT INT TERM

# The panel first, so that it reads FlightGear's header line.
"$qorpanel" serve panels/default.ini --gauge-dir "$gauge_dir" --port "$web_port" --feed "udp:$feed_port" &
pids+=($!)
sleep 1

flight=(--aircraft="$aircraft" --airport=KSFO --in-air --altitude=3000 --vc=100 --heading=280
        --disable-ai-traffic --disable-real-weather-fetch --disable-terrasync --timeofday=noon
        --generic=socket,out,10,127.0.0.1,"$feed_port",udp,qorpanel)
if [ -n "${DISPLAY:-}" ]; then
  run=("$fgfs" "${flight[@]}")
else
  # Headless: software rendering of nothing, so the flight model keeps time.
  run=(xvfb-run -a -s "-screen 0 320x240x24" "$fgfs" "${flight[@]}" --disable-sound --geometry=160x120
       --prop:/sim/rendering/draw-mask/terrain=false --prop:/sim/rendering/draw-mask/models=false
       --prop:/sim/rendering/draw-mask/aircraft=false --prop:/sim/rendering/draw-mask/clouds=false)
fi
# FlightGear stops at start without a D-Bus session.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || run=(dbus-run-session -- "${run[@]}")
setsid "${run[@]}" > fgfs.log 2>&1 &
fgfs_group=$!
pids+=($!)

echo "fly.sh: FlightGear ($aircraft) starting (its first start takes minutes; log in fgfs.log)"
echo "fly.sh: the panel is at http://127.0.0.1:$web_port/"
wait -n "${pids[@]}"
