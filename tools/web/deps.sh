#!/usr/bin/env bash
# Builds SDL2, SDL2_ttf, SDL2_image, SDL2_mixer and FreeType for the web from Debian's source packages
# and prints the folder they are installed in. Emscripten's own ports download their sources from
# outside, which these machines cannot reach, so the libraries are built here from the same sources
# Debian builds the desktop's from.
#
# The result is cached under ${HAVERLOO_WEB_CACHE:-~/.cache/haverloo-web}, keyed by this script, the
# compiler and the package versions: a clean clone reuses it, and a fresh machine builds it in a few
# minutes. Source packages come through a private apt configuration in the cache whose deb-src entries
# are made from the machine's own apt sources, so the system's apt set-up is left as it is.
#
#   tools/web/deps.sh           build when not cached; print the prefix
#   HAVERLOO_WEB_JOBS=N         parallel compile jobs (default: the number of cores, at most 4)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache_root=${HAVERLOO_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/haverloo-web}
jobs=${HAVERLOO_WEB_JOBS:-$(($(nproc 2>/dev/null || echo 2) < 4 ? $(nproc 2>/dev/null || echo 2) : 4))}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# Source package -> a binary package of it whose version names the build.
declare -A binary_of=([libsdl2]=libsdl2-dev [libsdl2-ttf]=libsdl2-ttf-dev [libsdl2-image]=libsdl2-image-dev
  [libsdl2-mixer]=libsdl2-mixer-dev [freetype]=libfreetype-dev)
sources=(libsdl2 freetype libsdl2-ttf libsdl2-image libsdl2-mixer)

log() { echo "web deps: $*" >&2; }

command -v emcmake >/dev/null || {
  log "emscripten is not installed (apt-get install emscripten)"
  exit 1
}
command -v dpkg-source >/dev/null || {
  log "dpkg-source is missing (apt-get install dpkg-dev)"
  exit 1
}

candidate() { apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2; exit}'; }

key_text="script $(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)
emcc $(emcc --version 2>/dev/null | head -1)"
for src in "${sources[@]}"; do
  version=$(candidate "${binary_of[$src]}")
  [ -n "$version" ] && [ "$version" != "(none)" ] || {
    log "apt knows no version of ${binary_of[$src]} (run apt-get update)"
    exit 1
  }
  key_text+=$'\n'"$src $version"
done
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix=$cache_root/$key/prefix
if [ -f "$cache_root/$key/done" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache_root/$key/work
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
log "building the web libraries into $prefix (once per version; a few minutes)"

# A private apt configuration with a deb-src entry for every deb entry of the machine's release.
apt_dir=$cache_root/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
python3 - "$apt_dir/sources.list" <<'EOF'
import glob, os, re, sys

codename = ""
for line in open("/etc/os-release", encoding="utf-8"):
    if line.startswith("VERSION_CODENAME="):
        codename = line.split("=", 1)[1].strip().strip('"')

entries = []  # (options, uri, suite, components)

def one_line(path):
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        if not line.startswith("deb "):
            continue
        m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)", line)
        if m:
            entries.append(((m.group(1) or "").strip(), m.group(2), m.group(3), m.group(4)))

def deb822(path):
    text = open(path, encoding="utf-8").read()
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line:
                continue
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
        if "deb" not in fields.get("types", "").split() or fields.get("enabled", "yes") == "no":
            continue
        options = ""
        if "signed-by" in fields:
            options = "[signed-by=%s]" % fields["signed-by"]
        for uri in fields.get("uris", "").split():
            for suite in fields.get("suites", "").split():
                entries.append((options, uri, suite, fields.get("components", "")))

if os.path.exists("/etc/apt/sources.list"):
    one_line("/etc/apt/sources.list")
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    one_line(path)
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    deb822(path)

# Only the release's own archives: other vendors' repositories carry no source packages.
kept = [e for e in entries if codename and e[2].split("/")[0].split("-")[0] == codename]
if not kept:
    sys.exit("no apt source of the release %r to derive a deb-src entry from" % codename)
with open(sys.argv[1], "w", encoding="utf-8") as out:
    for options, uri, suite, components in kept:
        out.write(" ".join(x for x in ("deb-src", options, uri, suite, components) if x) + "\n")
EOF
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1")
[ "$(id -u)" -eq 0 ] && apt_opts+=(-o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$work" && apt-get "${apt_opts[@]}" -qq source "${sources[@]}" >"$work/source.log" 2>&1) || {
  cat "$work/source.log" >&2
  exit 1
}

src_dir() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-[0-9]*" | head -1; }

# One CMake project built and installed into the prefix; each library's log is kept beside it.
build() {
  local name=$1 dir=$2
  shift 2
  local logfile=$work/$name.log
  {
    emcmake cmake -S "$dir" -B "$work/build-$name" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" \
      -DCMAKE_C_FLAGS="-O2" "$@" &&
      cmake --build "$work/build-$name" -j"$jobs" &&
      cmake --install "$work/build-$name"
  } >"$logfile" 2>&1 || {
    log "$name failed to build; its log, $logfile, ends:"
    tail -40 "$logfile" >&2
    return 1
  }
  log "$name built"
}

# SDL2 and FreeType need nothing of each other: they build side by side, then the three libraries on
# top of them do.
build sdl2 "$(src_dir libsdl2)" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF &
sdl_pid=$!
build freetype "$(src_dir freetype)" -DFT_DISABLE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON &
ft_pid=$!
wait $sdl_pid
wait $ft_pid

build sdl2_ttf "$(src_dir libsdl2-ttf)" -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=OFF \
  -DSDL2TTF_INSTALL=ON &
ttf_pid=$!
# The art is SVG (drawn by SDL_image's own SVG reader); PNG loading uses its built-in reader.
build sdl2_image "$(src_dir libsdl2-image)" -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_VENDORED=OFF \
  -DSDL2IMAGE_DEPS_SHARED=OFF -DSDL2IMAGE_BACKEND_STB=ON -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF \
  -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF -DSDL2IMAGE_JPG=OFF -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_SVG=ON \
  -DSDL2IMAGE_INSTALL=ON &
image_pid=$!
# The music is a WAV made by the game, which SDL_mixer plays without any decoder library.
build sdl2_mixer "$(src_dir libsdl2-mixer)" -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_VENDORED=OFF \
  -DSDL2MIXER_DEPS_SHARED=OFF -DSDL2MIXER_FLAC=OFF -DSDL2MIXER_MOD=OFF -DSDL2MIXER_MP3=OFF \
  -DSDL2MIXER_MIDI=OFF -DSDL2MIXER_OPUS=OFF -DSDL2MIXER_VORBIS=OFF -DSDL2MIXER_OGG=OFF \
  -DSDL2MIXER_WAVPACK=OFF -DSDL2MIXER_WAVE=ON -DSDL2MIXER_INSTALL=ON &
mixer_pid=$!
status=0
for pid in $ttf_pid $image_pid $mixer_pid; do wait "$pid" || status=1; done
[ $status -eq 0 ] || exit 1

printf '%s\n' "$key_text" >"$cache_root/$key/versions"
rm -rf "$work"
touch "$cache_root/$key/done"
# Builds for other versions are of no more use.
for old in "$cache_root"/*/; do
  [ "$(basename "$old")" = "$key" ] || [ "$(basename "$old")" = apt ] || rm -rf "$old"
done
log "web libraries ready"
echo "$prefix"
