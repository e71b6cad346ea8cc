#!/usr/bin/env bash
# Saves and re-opens Copper Newt in Ardour 7 (Debian's ardour package), headless, and checks that
# what the user set last survives: a plain session, a program with a knob changed afterwards, and a
# knob changed a few milliseconds after a program change. Each session is opened twice (the second
# time after the first re-opening saved it again) and every parameter is compared.
#
#   tools/ardour/reopen-check.sh [path/to/Copper Newt.vst3]
#
# Ardour's state is kept in a temporary folder. The interpreter now and then crashes or hangs on
# start or exit with no plug-in involved: a run that ends without a verdict is retried (up to three
# times, each under a time limit); a run that reports a failed check is not.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
bundle="$(realpath "${1:-$repo/build/plugin/CopperNewt_artefacts/Release/VST3/Copper Newt.vst3}")"
ardour=/usr/lib/ardour7
[ -x "$ardour/luasession" ] || { echo "reopen-check: Ardour 7 is not installed ($ardour/luasession)" >&2; exit 1; }
[ -d "$bundle" ] || { echo "reopen-check: no bundle at $bundle" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/reopen-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" VST3_PATH="$(dirname "$bundle")"
export LD_LIBRARY_PATH="$ardour" ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7 \
       ARDOUR_DLL_PATH="$ardour"
mkdir -p "$XDG_CONFIG_HOME/ardour7"
# Debian's build hides the dummy audio back end, which the headless sessions run on.
cat > "$XDG_CONFIG_HOME/ardour7/config" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
XML

# Ardour trusts its scan only when the scan is newer than the plug-in file, in whole seconds: a bundle
# built (or copied) a moment ago is not loaded at all unless the scan comes at least a second later.
so="$bundle/Contents/x86_64-linux/$(basename "$bundle" .vst3).so"
[ $(( $(date +%s) - $(stat -c %Y "$so") )) -ge 2 ] || sleep 2
timeout 120 "$ardour/ardour-vst3-scanner" -f "$bundle" > "$work/scan.log" 2>&1 \
    || { cat "$work/scan.log" >&2; echo "reopen-check: Ardour's scanner rejects the bundle" >&2; exit 1; }

# Runs one step of reopen-check.lua; its verdict is its last "RESULT" line.
step() {
    local attempt out verdict
    for attempt in 1 2 3; do
        out="$(timeout 120 "$ardour/luasession" "$here/reopen-check.lua" "$@" 2>&1 || true)"
        verdict="$(grep -o '^RESULT [a-z]*' <<< "$out" | tail -n1 || true)"
        grep '^FAIL' <<< "$out" || true
        case "$verdict" in
            "RESULT ok")   return 0 ;;
            "RESULT fail") return 1 ;;
        esac
        echo "reopen-check: no verdict from '$*' (attempt $attempt):" >&2
        grep -v '^$' <<< "$out" | tail -n 5 >&2
    done
    return 1
}

failed=0
for case in plain program quick; do
    session="$work/$case" values="$work/$case.values"
    if step create "$session" "$case" "$values" && step reopen "$session" "$values" \
        && step reopen "$session" "$values"; then
        echo "reopen-check: $case: ok"
    else
        echo "reopen-check: $case: FAILED"
        failed=1
    fi
done
exit $failed
