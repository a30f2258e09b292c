#!/usr/bin/env bash
# install_test.sh BUILD_DIR THIS_DIR CMAKE [FLAGS]: install, then build and run two consumers.
set -euo pipefail
build=$1 here=$2 cmake=$3 flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in include/kw_public.h include/fits_public.h include/msgrpt.h include/strutil.h \
         lib/libkw.so lib/pkgconfig/kw.pc lib/cmake/kw/kwConfig.cmake; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
soname=$(objdump -p "$prefix/lib/libkw.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libkw.so.1" ] || { echo "unexpected soname: $soname"; exit 1; }

# A strict C99 program through pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
cc -std=c99 -Wall -Wextra -pedantic -Werror $flags -o "$work/c99_task" "$here/consumer.c" \
   $(pkg-config --cflags --libs kw)
LD_LIBRARY_PATH=$prefix/lib "$work/c99_task"

# The same program as C++ through find_package(kw).
mkdir -p "$work/cmake_consumer"
cp "$here/consumer.c" "$work/cmake_consumer/consumer.cpp"
cat > "$work/cmake_consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer CXX)
find_package(kw 1 REQUIRED)
add_executable(consumer consumer.cpp)
target_link_libraries(consumer PRIVATE kw::kw)
CMAKE
"$cmake" -S "$work/cmake_consumer" -B "$work/cmake_consumer/build" -DCMAKE_PREFIX_PATH="$prefix" \
         -DCMAKE_CXX_FLAGS="$flags" >/dev/null
"$cmake" --build "$work/cmake_consumer/build" >/dev/null
LD_LIBRARY_PATH=$prefix/lib "$work/cmake_consumer/build/consumer"
echo "install_and_link: 2 passed, 0 failed"
