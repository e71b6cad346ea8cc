#!/usr/bin/env bash
# Fetches JUCE 9 (modules, CMake scripts, juceaide) from Debian's unstable suite into a project-local
# folder, without touching the system's apt configuration or installed packages.
#
#   tools/setup/fetch-juce.sh [dest]        (default: <repo>/.deps/juce)
#
# Debian 12 only carries JUCE 7. The unstable suite has JUCE 9 as two binary packages; its prebuilt
# juceaide needs a newer C/C++ runtime than Debian 12 has, so the runtime libraries are fetched into a
# private folder and juceaide runs through that folder's own loader (see the generated wrapper).
# The archive address is taken from this machine's apt sources. Patches under juce-patches/ are
# applied to the extracted modules; a patch that no longer applies stops the script.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
dest="${1:-$repo/.deps/juce}"
patches=("$here"/juce-patches/*.patch)
[ -e "${patches[0]}" ] || patches=()

runtime_pkgs=(libc6 libstdc++6 libgcc-s1 libpng16-16t64 libjpeg62-turbo libwebp7 libsharpyuv0
              libfontconfig1 libfreetype6 zlib1g libexpat1 libbrotli1)
juce_pkgs=(juce-modules-source-data juce-modules-source)

# One fetch at a time (several build folders may configure at once); the lock is released on exit.
mkdir -p "$(dirname "$dest")"
exec 9>"$dest.lock"
flock 9

# The stamp records what the folder was made from: re-running with the same patches is a no-op.
stamp_text="$( (echo "layout 1"; for p in "${patches[@]}"; do sha256sum "$p" | cut -d' ' -f1; done) )"
if [ -f "$dest/.stamp" ] && [ "$(cat "$dest/.stamp")" = "$stamp_text" ] && [ -x "$dest/bin/juceaide" ]; then
    echo "JUCE $(cat "$dest/VERSION") already in $dest"
    exit 0
fi

archive_uri() {
    # The main-archive URI of the machine's own apt sources (deb822 or one-line format): the stanza
    # or line serving this release's codename, not its security or updates suites.
    local codename f uri
    codename="$(. /etc/os-release 2>/dev/null; echo "${VERSION_CODENAME:-bookworm}")"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri="$(awk -v c="$codename" '
                    function flush() { if (u != "" && (" " s " ") ~ (" " c " ")) { print u; exit } u = ""; s = "" }
                    /^[[:space:]]*$/ { flush() }
                    /^URIs:/   { u = $2 }
                    /^Suites:/ { s = $0; sub(/^Suites:[[:space:]]*/, "", s) }
                    END { flush() }' "$f" | head -n1)"
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri="$(awk -v c="$codename" '$1 == "deb" {
                    i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                    if ($(i + 1) == c) { print $i; exit } }' "$f" | head -n1)"
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    return 1
}

uri="$(archive_uri)" || { echo "fetch-juce: no Debian archive found in /etc/apt sources" >&2; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -f "$keyring" ] || { echo "fetch-juce: $keyring missing (install debian-archive-keyring)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/juce-fetch.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/debs" "$work/x"
echo "deb [signed-by=$keyring] $uri sid main" > "$work/apt/sources.list"
: > "$work/apt/status"
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=$work/apt/none"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache"
          -o "Dir::State::status=$work/apt/status" -o "APT::Architecture=amd64"
          -o "APT::Architectures::=amd64" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")

echo "fetch-juce: reading the unstable suite's package list"
apt-get -q "${apt_opts[@]}" update >/dev/null
(cd "$work/debs" && apt-get -q "${apt_opts[@]}" download "${juce_pkgs[@]}" "${runtime_pkgs[@]}" >/dev/null)
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/x"; done

lib="$work/x/usr/lib/x86_64-linux-gnu"
cmake_dir="$(ls -d "$lib"/cmake/JUCE-* | head -n1)"
version="${cmake_dir##*/JUCE-}"
case "$version" in
    9.*) ;;
    *) echo "fetch-juce: the unstable suite serves JUCE $version, not JUCE 9" >&2; exit 1 ;;
esac

stage="$work/juce"
mkdir -p "$stage/bin" "$stage/runtime"
mv "$work/x/usr/share/juce/modules" "$stage/modules"
mv "$cmake_dir" "$stage/cmake"
mv "$lib/juce/juceaide" "$stage/bin/juceaide.real"
# The private runtime: everything the packages put under the multiarch lib folder (loader included).
find "$lib" -maxdepth 1 \( -type f -o -type l \) -exec mv -t "$stage/runtime" {} +
cat > "$stage/bin/juceaide" <<'WRAP'
#!/bin/sh
# juceaide is built against a newer C/C++ runtime than this system has: run it with its own.
d="$(cd "$(dirname "$0")/.." && pwd)"
exec "$d/runtime/ld-linux-x86-64.so.2" --library-path "$d/runtime" "$d/bin/juceaide.real" "$@"
WRAP
chmod +x "$stage/bin/juceaide" "$stage/bin/juceaide.real"
echo "$version" > "$stage/VERSION"

for p in "${patches[@]}"; do
    echo "fetch-juce: applying $(basename "$p")"
    if ! patch -d "$stage/modules" -p1 --forward --batch --quiet --fuzz=0 --no-backup-if-mismatch < "$p"; then
        echo "fetch-juce: $(basename "$p") no longer applies to JUCE $version" >&2
        exit 1
    fi
done

# juceaide without arguments prints a usage complaint and exits 1: that it prints it shows it runs.
{ "$stage/bin/juceaide" 2>&1 || true; } | grep -q "arguments" \
    || { echo "fetch-juce: juceaide does not run" >&2; exit 1; }

echo "$stamp_text" > "$stage/.stamp"
rm -rf "$dest"
mv -T "$stage" "$dest"
echo "fetch-juce: JUCE $version in $dest"
