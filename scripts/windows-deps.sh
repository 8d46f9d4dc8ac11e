#!/usr/bin/env bash
# Prepares the Windows (x86_64 mingw-w64) dependencies of Murkhalls, cross-built from Debian's
# own source packages of the versions installed on this machine:
#   libsodium  static library
#   Brotli     static libraries (the program links the decoder only; tests use the encoder too)
#   ICU        headers, an import library for Windows' own icu.dll (from
#              native/platform/windows/icu.def), and a stand-in icu.dll for tests under Wine
#              that forwards those names to the cross-built ICU, linked into it statically
#   GoogleTest static libraries, from Debian's googletest source in /usr/src/googletest
# nlohmann-json is Debian's header as it is.
#
# Output goes to a folder outside the clone, named by a hash of everything that shapes it, and is
# reused when present:  $MURKHALLS_WINDOWS_DEPS_ROOT (default /var/cache/murkhalls/windows-deps)
# /<hash>. Prints that folder as its last line.
#
#   scripts/windows-deps.sh            prepare (or reuse) and print the folder
#   scripts/windows-deps.sh --print    print the folder it would use, build nothing
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${MURKHALLS_WINDOWS_DEPS_ROOT:-/var/cache/murkhalls/windows-deps}
jobs=${MURKHALLS_WINDOWS_DEPS_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix

source_of() { dpkg-query -W -f='${source:Package} ${source:Version}' "$1"; }
read -r sodium_src sodium_ver <<<"$(source_of libsodium-dev)"
read -r brotli_src brotli_ver <<<"$(source_of libbrotli-dev)"
read -r icu_src icu_ver <<<"$(source_of libicu-dev)"
gtest_ver=$(dpkg-query -W -f='${Version}' googletest)
json_ver=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)

key=$( {
  cat "$0" "$root/native/platform/windows/icu.def" "$root/cmake/toolchains/mingw-w64.cmake"
  echo "$sodium_src $sodium_ver $brotli_src $brotli_ver $icu_src $icu_ver googletest $gtest_ver nlohmann-json $json_ver"
  $CXX --version | head -1
} | sha256sum | cut -c1-16)
out=$cache_root/$key

if [ "${1:-}" = "--print" ]; then
  echo "$out"
  exit 0
fi
mkdir -p "$cache_root"
# One preparation at a time for a given folder (two clones on one machine share it).
exec 8>"$out.lock"
flock 8
if [ -f "$out/.complete" ]; then
  echo "windows-deps: reusing $out" >&2
  echo "$out"
  exit 0
fi

started=$(date +%s)
work=$cache_root/work-$key
rm -rf "$work" "$out"
mkdir -p "$work" "$out"/{lib/pkgconfig,include,bin}
cd "$work"
log() { echo "windows-deps: $*" >&2; }
# Each step's output goes to a log of its own beside the output folder; a failing step
# prints its status and the end of its log. Run in the background so `set -e` still holds
# inside the step.
logs=$out.logs
rm -rf "$logs"
mkdir -p "$logs"
step() {
  local name=$1 status=0
  log "$name"
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  wait $! || status=$?
  if [ "$status" -ne 0 ]; then
    log "$name failed (status $status); the last 40 lines of $logs/$name.log:"
    tail -n 40 "$logs/$name.log" >&2
    return "$status"
  fi
}

# A private apt state with the machine's own mirror lines turned into source lines; the
# machine's apt configuration is left as it is.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -nE 's/^deb (.*)/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list"
else
  : >"$apt_dir/sources.list"
fi
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache"
          -o "APT::Sandbox::User=root")
log "fetching source packages ($sodium_src $sodium_ver, $brotli_src $brotli_ver, $icu_src $icu_ver)"
step apt-update apt-get "${apt_opts[@]}" -qq update
step apt-source apt-get "${apt_opts[@]}" -qq source "$sodium_src=$sodium_ver" \
  "$brotli_src=$brotli_ver" "$icu_src=$icu_ver"
sodium_dir=$(find . -maxdepth 1 -type d -name "libsodium-*" | head -1)
brotli_dir=$(find . -maxdepth 1 -type d -name "brotli-*" | head -1)
icu_dir=$(find . -maxdepth 1 -type d -name "icu-*" | head -1)

build_sodium() {
  log "libsodium"
  cd "$work/$sodium_dir"
  # Debian's source is a release tag without a generated configure script.
  [ -x configure ] || autoreconf -fi
  ./configure -q --host=$host --prefix="$out" --disable-shared --enable-static \
    --disable-dependency-tracking
  make -s -j "$jobs"
  make -s install
}

build_brotli() {
  log "Brotli"
  cmake -S "$work/$brotli_dir" -B "$work/brotli-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DBROTLI_DISABLE_TESTS=ON
  cmake --build "$work/brotli-build" -j "$jobs" \
    --target brotlicommon-static brotlidec-static brotlienc-static
  cp "$work/brotli-build"/libbrotli{common,dec,enc}-static.a "$out/lib/"
  cp -r "$work/$brotli_dir/c/include/brotli" "$out/include/"
}

build_gtest() {
  log "GoogleTest"
  cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR= -DCMAKE_INSTALL_PREFIX="$out" -Dgtest_disable_pthreads=OFF
   
  cmake --build "$work/gtest-build" -j "$jobs"
  cmake --install "$work/gtest-build"
}

build_icu() {
  # ICU cross-builds with its own tools built for the build machine first. Only what the
  # Windows library needs is built: the tools that package ICU's prebuilt data (and the
  # libraries they link), then the common library and the data for Windows.
  log "ICU (build-machine tools)"
  mkdir -p "$work/icu-native"
  (cd "$work/icu-native" &&
     env -u CC -u CXX "$work/$icu_dir/source/configure" -q --disable-tests --disable-samples \
       --disable-extras --disable-icuio --disable-layoutex &&
     mkdir -p lib bin && make -s config/icucross.mk config/icucross.inc &&
     for dir in stubdata common i18n tools; do
       make -s -j "$jobs" -C "$dir" || exit 1
     done)
  log "ICU (Windows)"
  mkdir -p "$work/icu-windows"
  (cd "$work/icu-windows" &&
     "$work/$icu_dir/source/configure" -q --host=$host --with-cross-build="$work/icu-native" \
       --enable-static --disable-shared --disable-tests \
       --disable-samples --disable-extras --disable-icuio --disable-layoutex --disable-tools \
       CFLAGS="-O2" CXXFLAGS="-O2 -std=c++17" &&
     mkdir -p lib bin &&
     for dir in stubdata common data; do
       make -s -j "$jobs" -C "$dir" || exit 1
     done)
  # Not `make install`: ICU's installer puts a static data library in bin/ on mingw and fails.
  # The common library and its data are all that the stand-in needs.
  mkdir -p "$out/include/unicode"
  cp "$work/$icu_dir"/source/common/unicode/*.h "$out/include/unicode/"
  local icu_lib=$work/icu-windows/lib
  local major
  major=$(sed -nE 's/^#define U_ICU_VERSION_MAJOR_NUM ([0-9]+).*/\1/p' \
    "$out/include/unicode/uvernum.h")

  # Import library: the names the program calls, bound to icu.dll by name.
  $host-dlltool -d "$root/native/platform/windows/icu.def" -D icu.dll -l "$out/lib/libicu.a"

  # Stand-in icu.dll for Wine: the same names, each an alias of the suffixed function in the
  # statically linked ICU (as Windows' icu.dll, it carries its data inside).
  {
    echo "LIBRARY icu.dll"
    echo "EXPORTS"
    sed -nE 's/^([a-zA-Z_][a-zA-Z0-9_]*)$/\1=\1_'"$major"'/p' \
      "$root/native/platform/windows/icu.def" | sed -n '/^LIBRARY/!p' | grep -v '^EXPORTS'
  } >"$work/icu-standin.def"
  $CXX -shared -o "$out/bin/icu.dll" "$work/icu-standin.def" \
    "$icu_lib/libsicuuc.a" "$icu_lib/sicudt.a" -static -static-libgcc -static-libstdc++
  echo "$major" >"$out/icu-major"
}

# The four builds are independent; ICU is the long one.
step icu build_icu &
icu_pid=$!
trap 'kill "$icu_pid" 2>/dev/null || true' EXIT
step sodium build_sodium
step brotli build_brotli
step gtest build_gtest
wait "$icu_pid"
trap - EXIT

# nlohmann-json: Debian's header and CMake package as they are, copied so the cross build
# searches no host include folder (its package names the include folder beside itself).
cp -r /usr/include/nlohmann "$out/include/"
mkdir -p "$out/share/cmake"
cp -r /usr/share/cmake/nlohmann_json "$out/share/cmake/"

cat >"$out/lib/pkgconfig/libsodium.pc" <<EOF
Name: libsodium
Description: libsodium, static, for Windows
Version: ${sodium_ver%%-*}
Cflags: -I$out/include -DSODIUM_STATIC
Libs: -L$out/lib -lsodium -ladvapi32
EOF
for part in dec enc; do
  cat >"$out/lib/pkgconfig/libbrotli$part.pc" <<EOF
Name: libbrotli$part
Description: Brotli ${part}oder, static, for Windows
Version: ${brotli_ver%%-*}
Cflags: -I$out/include
Libs: -L$out/lib -lbrotli$part-static -lbrotlicommon-static
EOF
done
# icu-uc for Windows: ICU's headers without version suffixes, the import library for icu.dll.
cat >"$out/lib/pkgconfig/icu-uc.pc" <<EOF
Name: icu-uc
Description: ICU through Windows' own icu.dll
Version: ${icu_ver%%-*}
Cflags: -I$out/include -DU_DISABLE_RENAMING=1 -DU_SHOW_CPLUSPLUS_API=0
Libs: -L$out/lib -licu
EOF
echo "$sodium_src $sodium_ver; $brotli_src $brotli_ver; $icu_src $icu_ver; googletest $gtest_ver; nlohmann-json $json_ver" \
  >"$out/versions"
touch "$out/.complete"
rm -rf "$work"
log "done in $(($(date +%s) - started)) s"
echo "$out"
