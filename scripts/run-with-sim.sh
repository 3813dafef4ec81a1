#!/usr/bin/env bash
# Starts the window; when the node simulator is built and can make its link, it runs alongside.
set -u
build=$1
sim="$build/tools/nodesim/motlin-nodesim"
simpid=""
if [ -x "$sim" ]; then
  "$sim" &
  simpid=$!
  sleep 0.5
fi
"$build/app/motlin"
status=$?
[ -n "$simpid" ] && kill "$simpid" 2>/dev/null && wait "$simpid" 2>/dev/null
exit $status
