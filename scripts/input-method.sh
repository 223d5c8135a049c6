# Sourced by scripts/e2e: a Japanese input method (IBus with the Anthy
# engine) for the tests that type through one, on a D-Bus session of its
# own, with its files (settings, learnt conversions) in the artifacts.
#
# The programs under test use it only when a test asks for it (GTK_IM_MODULE
# and IBUS_ADDRESS in that program's environment): every other program keeps
# GTK's own input, as before an input method was installed here (GTK would
# otherwise choose IBus for itself).

# start_input_method DIR: sets bus_pid and ibus_pid and exports
# MIRELKA_E2E_IBUS_ADDRESS, the address the programs connect to. Gives 1,
# with the reason on standard error, when the input method did not start;
# its logs go to DIR.
start_input_method() {
  local dir address= home
  dir=$(cd "$1" && pwd)
  export GTK_IM_MODULE=gtk-im-context-simple
  home="$dir/input-method-home"
  mkdir -p "$home/config" "$home/cache"
  dbus-daemon --session --nofork --print-address=3 3>"$dir/dbus-address" >"$dir/dbus.log" 2>&1 &
  bus_pid=$!
  for _ in $(seq 1 100); do
    address=$(head -n 1 "$dir/dbus-address")
    [ -n "$address" ] && break
    sleep 0.1
  done
  if [ -z "$address" ]; then
    echo "the D-Bus session for the input method did not start (see $dir/dbus.log)" >&2
    return 1
  fi
  # The Anthy engine is a Python program of Debian's: Debian's python3
  # (with its GObject bindings) must come first on its PATH.
  local ime_env=(env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
                 DBUS_SESSION_BUS_ADDRESS="$address" PATH="/usr/bin:$PATH")
  "${ime_env[@]}" ibus-daemon --panel=disable --emoji-extension=disable --config=disable --verbose \
    >"$dir/ibus.log" 2>&1 &
  ibus_pid=$!
  # Anthy as the engine of every input context; it starts in its Latin mode,
  # and 全角/半角 (Zenkaku_Hankaku) turns Japanese input on, as for a user.
  local engine=
  for _ in $(seq 1 150); do
    kill -0 "$ibus_pid" 2>/dev/null || break
    # Its exit status says nothing here: what the daemon says afterwards does.
    "${ime_env[@]}" ibus engine anthy >>"$dir/ibus.log" 2>&1 || true
    engine=$("${ime_env[@]}" ibus engine 2>>"$dir/ibus.log" || true)
    [ "$engine" = anthy ] && break
    sleep 0.2
  done
  if [ "$engine" != anthy ]; then
    echo "IBus with Anthy did not start (see $dir/ibus.log)" >&2
    return 1
  fi
  MIRELKA_E2E_IBUS_ADDRESS=$("${ime_env[@]}" ibus address)
  export MIRELKA_E2E_IBUS_ADDRESS
}
