#!/usr/bin/env bash
# Starts the window with the node simulator alongside, when it is built. Root links the
# simulator as /dev/tty.motlin-sim, which the port list shows. A normal user cannot write /dev,
# so the link goes in a folder of the user's own and the window starts connected to it (--port).
set -u
build=$1
sim="$build/tools/nodesim/motlin-nodesim"
simpid=""
tmp=""
args=()
cleanup() {
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
  [ -n "$tmp" ] && rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -x "$sim" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    link=/dev/tty.motlin-sim
    "$sim" &
  else
    dir=${XDG_RUNTIME_DIR:-}
    if [ -z "$dir" ] || [ ! -w "$dir" ]; then
      tmp=$(mktemp -d "${TMPDIR:-/tmp}/motlin-XXXXXX")
      dir=$tmp
    fi
    link="$dir/tty.motlin-sim"
    "$sim" --link "$link" &
    args=(--port "$link")
  fi
  simpid=$!
  # The link appears once the simulator has its terminal.
  for _ in $(seq 50); do
    [ -e "$link" ] && break
    kill -0 "$simpid" 2>/dev/null || break
    sleep 0.1
  done
fi
"$build/app/motlin" "${args[@]}"
