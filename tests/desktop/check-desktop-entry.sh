#!/bin/sh
# The launcher entry as the desktop reads it: desktop-file-validate's errors and warnings fail
# (its hints pass), and the entry takes files ("Open with") of the image types it names.
entry=$1
out=$(desktop-file-validate "$entry" 2>&1)
rc=$?
[ -n "$out" ] && printf '%s\n' "$out"
[ "$rc" -eq 0 ] || exit 1
if printf '%s\n' "$out" | grep -qE '(error|warning):'; then exit 1; fi
grep -qx 'Exec=pagrim %F' "$entry" || { echo "Exec does not pass files (%F)"; exit 1; }
grep -qE '^MimeType=(image/[a-z0-9.+-]+;)+$' "$entry" || { echo "no MimeType list of image types"; exit 1; }
