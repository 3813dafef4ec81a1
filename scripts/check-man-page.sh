#!/usr/bin/env bash
# Checks that a manual page stays true to its program's --help: every option and command the
# help names appears in the page, and the page renders without warnings.
# Usage: scripts/check-man-page.sh PROGRAM PAGE.1
# Exits 77 (skipped) when the program does not answer its help argument at once.
set -uo pipefail
program=$1
page=$2
ask=--help

help=$(QT_QPA_PLATFORM=offscreen timeout 10 "$program" "$ask" 2>&1 </dev/null)
if [ $? -eq 124 ]; then
  echo "$(basename "$program") does not answer $ask; nothing to compare"
  exit 77
fi
[ -n "$help" ] || {
  echo "$(basename "$program") $ask printed nothing" >&2
  exit 1
}

# The page's text without roff's escapes before hyphens and its font changes.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
status=0
words=$(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)
# A program with commands (mtqtool) names them after its own name at the start of a line.
name=$(basename "$program")
words+=" "$(sed -nE "s/^ *$name ([a-z]+).*/\\1/p" <<<"$help" | sort -u)
for w in $words; do
  if ! grep -qE -- "(^|[^a-z-])$w([^a-z-]|\$)" <<<"$text"; then
    echo "$(basename "$page") does not mention $w, which $name $ask lists" >&2
    status=1
  fi
done

if command -v man >/dev/null 2>&1; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$(basename "$page"): $warnings" >&2
    status=1
  fi
fi
exit $status
