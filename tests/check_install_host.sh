#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small C host
# (tests/install/host.c) against that tree only: with pkg-config (trawl,
# trawl-static) and with CMake (find_package(Trawl): Trawl::trawl,
# Trawl::trawl_static), then runs the four hosts natively or under Wine. The
# shared hosts find the plug-ins through the installed library; the static
# ones name them with trawl_set_plugin_directory.
#   check_install_host.sh BUILD native|win32|win64 [FLAGS]
# FLAGS go to every compile and link (the sanitizers of a sanitized build,
# whose library a host must load with their runtime).
set -euo pipefail
build=$1 platform=$2 flags=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree work=$scratch/work
fail() { echo "install host: $*"; exit 1; }
cmake --install "$build" --prefix "$tree" >/dev/null

mkdir -p "$work/inbox"
printf 'an invoice\n' > "$work/note.txt"
printf 'invoice 42\nplease pay by Friday\n' > "$work/inbox/msg.txt"
(cd "$work" && zip -q -X mail.zip inbox/msg.txt)

exe="" run=() cmake_cross=() shared_link="" static_link=""
case $platform in
  native)
    cc=cc
    shared_link="-Wl,-rpath,$tree/lib"
    plugin_dir=$tree/lib/trawl ;;
  win32 | win64)
    if [ "$platform" = win32 ]; then triplet=i686-w64-mingw32; else triplet=x86_64-w64-mingw32; fi
    cc=$triplet-gcc-posix exe=.exe
    run=("$root/scripts/wine-run")
    [ "$platform" = win64 ] && run+=(--win64)
    cmake_cross=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" -DCMAKE_FIND_ROOT_PATH=/usr/$triplet
                 -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH)
    # The hosts carry the compiler's runtime in (libgcc, and for the static
    # engine libstdc++ and winpthread), as a program shipped without the
    # compiler's DLLs does. (-static would also pick libtrawl.a over the
    # import library libtrawl.dll.a for -ltrawl, as the linker does for any library.)
    shared_link=-static-libgcc static_link=-static
    # The hosts run in the installed tree, where trawl.dll and the plug-ins are.
    plugin_dir=. ;;
  *) fail "unknown platform $platform" ;;
esac

export PKG_CONFIG_LIBDIR=$tree/lib/pkgconfig PKG_CONFIG_PATH=
# shellcheck disable=SC2046,SC2086
$cc $flags "$root/tests/install/host.c" $(pkg-config --cflags --libs trawl) $shared_link \
  -o "$scratch/pc_shared$exe" || fail "the pkg-config build of the shared host failed"
# shellcheck disable=SC2046,SC2086
$cc $flags "$root/tests/install/host.c" $(pkg-config --cflags --libs trawl-static) $static_link \
  -o "$scratch/pc_static$exe" || fail "the pkg-config build of the static host failed"

cmake -S "$root/tests/install" -B "$scratch/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$tree" \
  "${cmake_cross[@]}" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags $shared_link" >"$scratch/cmake.log" 2>&1 ||
  { cat "$scratch/cmake.log"; fail "CMake did not configure the host against the tree"; }
cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; fail "the CMake build failed"; }

passed=0
for host in pc_shared pc_static cmake/host_shared cmake/host_static; do
  args=("$work/note.txt" "$work/mail.zip" inbox/msg.txt)
  case $host in *static) args+=("$plugin_dir") ;; esac
  if [ "$platform" != native ]; then args[0]=../work/note.txt args[1]=../work/mail.zip; fi
  (cd "$tree" && "${run[@]}" "$scratch/$host$exe" "${args[@]}") || fail "$host did not search as it must"
  passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
