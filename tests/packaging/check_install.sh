#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds callers against it with find_package and
# pkg-config; then makes the Debian package, unpacks it and converts the sample with its kardel.
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kardel lib/libiaea_phsp.so lib/libiaea_phsp.so.1 lib/libiaea_phsp.so.1.0.0 \
         include/iaea_phsp.h include/iaea_phsp/utilities.h lib/pkgconfig/iaea_phsp.pc \
         lib/cmake/iaea_phsp/iaea_phspConfig.cmake lib/cmake/iaea_phsp/iaea_phspConfigVersion.cmake \
         share/man/man1/kardel.1 share/man/man3/iaea_phsp.3 share/doc/kardel/README.md; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
soname=$(objdump -p "$prefix/lib/libiaea_phsp.so.1.0.0" | awk '/SONAME/ {print $2}')
[ "$soname" = libiaea_phsp.so.1 ] || { echo "SONAME is '$soname'"; exit 1; }

# find_package consumer.
cmake -S "$source/tests/packaging/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
(cd "$scratch" && LD_LIBRARY_PATH="$prefix/lib" "$scratch/consumer/consumer_c")
LD_LIBRARY_PATH="$prefix/lib" "$scratch/consumer/consumer_cpp"

# pkg-config consumer, C99 with warnings as errors.
flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs iaea_phsp)
cc -std=c99 -Wall -Wextra -Werror -pedantic "$source/tests/packaging/consumer/consumer.c" $flags -o "$scratch/pc_consumer"
mkdir -p "$scratch/pc_run"
(cd "$scratch/pc_run" && LD_LIBRARY_PATH="$prefix/lib" "$scratch/pc_consumer")

# Debian package: unpack into a scratch root and convert the sample with the packaged program.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/kardel_1.0.0_*.deb)
dpkg-deb -f "$deb" Package Version Maintainer | tr '\n' ' '; echo
dpkg -x "$deb" "$scratch/root"
[ -x "$scratch/root/usr/bin/kardel" ] || { echo "no usr/bin/kardel in the package"; exit 1; }
[ -e "$scratch/root/usr/share/man/man1/kardel.1" ] || { echo "no manual page in the package"; exit 1; }
[ -e "$scratch/root/usr/include/iaea_phsp.h" ] || { echo "no header in the package"; exit 1; }
mkdir "$scratch/run"
cp "$source"/sample/sample.IAEAheader "$source"/sample/sample.IAEAphsp "$source"/sample/tmp.inp "$scratch/run/"
(cd "$scratch/run" && printf 'sample\nnew_sample\n' | "$scratch/root/usr/bin/kardel" >/dev/null)
dump=$(sed -n 3p "$scratch/run/tmp.inp" | awk '{print $1}' | tr -d "'\"")
[ -s "$scratch/run/$dump" ] || { echo "the packaged kardel wrote no dump file"; exit 1; }
echo "install tree, find_package, pkg-config and Debian package: all good"
