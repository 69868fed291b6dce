#!/bin/sh
# render-check.sh GROFF PAGE...: renders each man page as man(1) would, with
# every groff warning on; any warning or error fails.
groff=$1
shift
rc=0
for p in "$@"; do
  msgs=$("$groff" -man -Tutf8 -ww -z "$p" 2>&1) || rc=1
  if [ -n "$msgs" ]; then
    printf '%s:\n%s\n' "$p" "$msgs"
    rc=1
  fi
done
exit $rc
