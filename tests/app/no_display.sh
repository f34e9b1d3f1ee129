#!/bin/sh
# Started without any display, the program says so in one line and exits with status 1, for each
# way of meeting that: no DISPLAY at all, and a DISPLAY with no X server behind it.
program=$1
status=0
for display in "" ":77"; do
    err=$(env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM= "$program" 2>&1 >/dev/null)
    code=$?
    lines=$(printf '%s\n' "$err" | wc -l)
    case "$err" in
    "sekora: no display found"*) ;;
    *) echo "DISPLAY='$display': unexpected output: $err"; status=1 ;;
    esac
    [ "$code" -eq 1 ] || { echo "DISPLAY='$display': exit status $code"; status=1; }
    [ "$lines" -eq 1 ] || { echo "DISPLAY='$display': $lines lines"; status=1; }
done
exit $status
