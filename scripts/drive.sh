# Sourced by the scripts that drive the real program (scripts/e2e,
# scripts/bench-page): an X server and a WebKitWebDriver of their own.
#
# Both used to be given a number ("the first display or port nobody uses")
# chosen before they started: two runs starting at the same moment then chose
# the same one, and the second used the first run's X server or driver and
# lost it when that run ended. Now Xvfb picks its display itself, and a
# driver counts as started only once it is the process listening on its port.

# start_xvfb DIR: sets xvfb_pid and exports DISPLAY; Xvfb's log goes to DIR.
start_xvfb() {
  local dir=$1 display=
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    display=$(tr -dc 0-9 <"$dir/display")
    [ -n "$display" ] && break
    sleep 0.1
  done
  if [ -z "$display" ] || [ ! -e "/tmp/.X11-unix/X${display}" ]; then
    echo "Xvfb did not start (see $dir/xvfb.log)" >&2
    return 1
  fi
  export DISPLAY=":$display"
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Whether process PID holds a socket listening on PORT.
listens_on() {
  local pid=$1 hex inode
  hex=$(printf ':%04X' "$2")
  for inode in $(awk -v port="$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }' \
                   /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
  done
  return 1
}

# start_webdriver LOG: sets driver_pid and driver_port (from 4444 up).
start_webdriver() {
  local log=$1
  driver_port=4444
  while [ "$driver_port" -lt 4544 ]; do
    if ! port_in_use "$driver_port"; then
      WebKitWebDriver --port="$driver_port" >"$log" 2>&1 &
      driver_pid=$!
      for _ in $(seq 1 100); do
        listens_on "$driver_pid" "$driver_port" && return 0
        kill -0 "$driver_pid" 2>/dev/null || break  # it could not listen there
        sleep 0.1
      done
      kill "$driver_pid" 2>/dev/null || true
      wait "$driver_pid" 2>/dev/null || true
      driver_pid=
    fi
    driver_port=$((driver_port + 1))
  done
  echo "WebKitWebDriver did not start (see $log)" >&2
  return 1
}
