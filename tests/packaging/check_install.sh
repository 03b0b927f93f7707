#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds callers against it with find_package and
# pkg-config; then makes the Debian packages, checks what each holds, unpacks them, builds a caller
# against the unpacked development package and converts the sample with the packaged kardel. With
# the Python module built (the fourth argument names its interpreter), the installed and the
# packaged module read the sample through the installed and the packaged shared library.
set -euo pipefail
build=$1
source=$2
version=$3  # the project's, MAJOR.MINOR.PATCH
python=${4:-}  # the interpreter the Python module was built for; empty when it was not built
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
# The exported targets' file for the build type the tree was built for.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
build_type=${build_type:-noconfig}

# The manual pages name the version they describe.
for page in "$source"/man/*.[13]; do
  grep -q "^\.TH .* \"[a-z_]* $version\"" "$page" || fail "$page does not give version $version"
done

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kardel $libdir/libiaea_phsp.so $libdir/libiaea_phsp.so.1 $libdir/libiaea_phsp.so.$version \
         include/iaea_phsp.h include/iaea_phsp/utilities.h include/iaea_phsp/columns.h include/iaea_phsp/convert.h include/iaea_phsp/copies.h include/iaea_phsp/header.h include/iaea_phsp/messages.h include/iaea_phsp/partitions.h include/iaea_phsp/statistics.h include/iaea_phsp/transforms.h include/iaea_phsp/iaea_phsp_columns.f90 include/iaea_phsp/iaea_phsp_convert.f90 include/iaea_phsp/iaea_phsp_copies.f90 include/iaea_phsp/iaea_phsp_header.f90 include/iaea_phsp/iaea_phsp_partitions.f90 include/iaea_phsp/iaea_phsp_statistics.f90 include/iaea_phsp/iaea_phsp_transforms.f90 $libdir/pkgconfig/iaea_phsp.pc \
         $libdir/cmake/iaea_phsp/iaea_phspConfig.cmake $libdir/cmake/iaea_phsp/iaea_phspConfigVersion.cmake \
         share/man/man1/kardel.1 share/man/man3/iaea_phsp.3 share/doc/kardel/README.md; do
  [ -e "$prefix/$f" ] || fail "missing after install: $f"
done
# Only the public headers and the Fortran module's source are installed: the library's own
# headers stay in the source tree.
headers=$(cd "$prefix/include" && find . -type f | sort | tr '\n' ' ')
[ "$headers" = "./iaea_phsp.h ./iaea_phsp/columns.h ./iaea_phsp/convert.h ./iaea_phsp/copies.h ./iaea_phsp/header.h ./iaea_phsp/iaea_phsp_columns.f90 ./iaea_phsp/iaea_phsp_convert.f90 ./iaea_phsp/iaea_phsp_copies.f90 ./iaea_phsp/iaea_phsp_header.f90 ./iaea_phsp/iaea_phsp_partitions.f90 ./iaea_phsp/iaea_phsp_statistics.f90 ./iaea_phsp/iaea_phsp_transforms.f90 ./iaea_phsp/messages.h ./iaea_phsp/partitions.h ./iaea_phsp/statistics.h ./iaea_phsp/transforms.h ./iaea_phsp/utilities.h " ] || fail "installed headers: $headers"
soname=$(objdump -p "$prefix/$libdir/libiaea_phsp.so.$version" | awk '/SONAME/ {print $2}')
[ "$soname" = libiaea_phsp.so.1 ] || fail "SONAME is '$soname'"

# The Python module's core links the shared library of the tree it is installed in, and reads the
# sample with it, found without LD_LIBRARY_PATH. $1: the tree's root, $2: its library folder.
check_python_module() {
  local core
  core=$(find "$1" -path '*/dist-packages/iaea_phsp/_core*.so')
  [ -n "$core" ] && [ "$(wc -l <<<"$core")" = 1 ] || fail "the Python module's core in $1: '$core'"
  objdump -p "$core" | awk '/NEEDED/ {print $2}' | grep -qx libiaea_phsp.so.1 ||
    fail "$core does not link libiaea_phsp.so.1"
  local found
  found=$(env -u LD_LIBRARY_PATH ldd "$core" | awk '$1 == "libiaea_phsp.so.1" {print $3}')
  [ "$(realpath -m "$found")" = "$(realpath "$2/libiaea_phsp.so.$version")" ] ||
    fail "$core loads libiaea_phsp.so.1 from '$found', not from $2"
  mkdir -p "$scratch/python_run"
  cp "$source"/sample/sample.IAEAheader "$source"/sample/sample.IAEAphsp "$scratch/python_run/"
  local read
  read=$(cd "$scratch/python_run" && env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$(dirname "$core")")" \
    "$python" -c 'import iaea_phsp; print(len(iaea_phsp.read("sample")))') || fail "$core does not import"
  [ "$read" = 3000 ] || fail "the Python module installed in $1 read '$read' particles of 3000"
}
if [ -n "$python" ]; then
  check_python_module "$prefix" "$prefix/$libdir"
fi
# convert_sample <kardel> <folder>: converts the bundled sample in a new folder; fails without a
# dump file written.
convert_sample() {
  mkdir "$2"
  cp "$source"/sample/sample.IAEAheader "$source"/sample/sample.IAEAphsp "$source"/sample/tmp.inp "$2/"
  (cd "$2" && printf 'sample\nnew_sample\n' | env -u LD_LIBRARY_PATH "$1" >/dev/null)
  local dump
  dump=$(sed -n 3p "$2/tmp.inp" | awk '{print $1}' | tr -d "'\"")
  [ -s "$2/$dump" ] || fail "$1 wrote no dump file"
}
# The installed kardel links the installed library and finds it from its own place, also after
# the tree has moved.
needed=$(objdump -p "$prefix/bin/kardel" | awk '/NEEDED/ && /libiaea_phsp/ {print $2}')
[ "$needed" = libiaea_phsp.so.1 ] || fail "the installed kardel needs '$needed'"
mv "$prefix" "$scratch/moved"
convert_sample "$scratch/moved/bin/kardel" "$scratch/installed_run"
if [ -n "$python" ]; then
  check_python_module "$scratch/moved" "$scratch/moved/$libdir"
fi
mv "$scratch/moved" "$prefix"

# find_package consumer.
cmake -S "$source/tests/packaging/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
(cd "$scratch" && LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/consumer/consumer_c")
mkdir -p "$scratch/columns_run"
(cd "$scratch/columns_run" && LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/consumer/columns_consumer")
LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/consumer/consumer_cpp"

# pkg-config consumer, C99 with warnings as errors; only include/ is on its path.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# The file names its directories relative to its own place: compare them resolved.
cflags=$(pkg-config --cflags iaea_phsp)
libs=$(pkg-config --libs iaea_phsp)
read -r include_flag extra <<<"$cflags"
[ -z "$extra" ] && [ "$(realpath -m "${include_flag#-I}")" = "$prefix/include" ] ||
  fail "pkg-config --cflags gives '$cflags'"
read -r lib_flag link_flag extra <<<"$libs"
[ -z "$extra" ] && [ "$link_flag" = -liaea_phsp ] && [ "$(realpath -m "${lib_flag#-L}")" = "$prefix/$libdir" ] ||
  fail "pkg-config --libs gives '$libs'"
# Outside the system's library path a caller finds the library by the rpath it was linked with.
rpath="-Wl,-rpath,$(pkg-config --variable=libdir iaea_phsp)"
cc -std=c99 -Wall -Wextra -Werror -pedantic "$source/tests/packaging/consumer/consumer.c" $cflags $libs \
  "$rpath" -o "$scratch/pc_consumer"
c++ -Wall -Wextra -Werror "$source/tests/packaging/consumer/consumer.cpp" $cflags $libs "$rpath" \
  -o "$scratch/pc_consumer_cpp"
cc -std=c99 -Wall -Wextra -Werror -pedantic "$source/tests/packaging/consumer/columns_consumer.c" $cflags \
  $libs "$rpath" -o "$scratch/pc_columns_consumer"
mkdir -p "$scratch/pc_run"
(cd "$scratch/pc_run" && env -u LD_LIBRARY_PATH "$scratch/pc_consumer" &&
  env -u LD_LIBRARY_PATH "$scratch/pc_columns_consumer")
# The installed Fortran modules, compiled with a program that reads columns and with one that uses
# the modules of the header, copy, conversion, transform, statistics and partition calls too.
if command -v gfortran >/dev/null; then
  mkdir -p "$scratch/fortran"
  (cd "$scratch/fortran" && gfortran -Wall -Wextra -Werror "$prefix/include/iaea_phsp/iaea_phsp_columns.f90" \
    "$source/examples/4_read_columns.f90" $libs "$rpath" -o read_columns &&
    env -u LD_LIBRARY_PATH ./read_columns >/dev/null 2>&1) || fail "the installed Fortran module does not build or run"
  mkdir -p "$scratch/fortran_modules"
  (cd "$scratch/fortran_modules" &&
    gfortran -Wall -Wextra -Werror -Wno-compare-reals \
      "$prefix"/include/iaea_phsp/iaea_phsp_{columns,header,copies,convert,transforms,statistics,partitions}.f90 \
      "$source/tests/callers/fortran_modules_caller.f90" $libs "$rpath" -o modules_caller &&
    env -u LD_LIBRARY_PATH ./modules_caller 2>&1 | grep -q "fortran_modules_caller: all checks passed") ||
    fail "the installed Fortran modules do not build or run"
fi
env -u LD_LIBRARY_PATH "$scratch/pc_consumer_cpp"
# The README's C example, built as the README builds it and run on the bundled sample.
mkdir -p "$scratch/readme"
awk '/^```c$/ {inside = 1; next} /^```$/ {inside = 0} inside' "$source/README.md" >"$scratch/readme/my_code.c"
(cd "$scratch/readme" && cc -std=c99 my_code.c $(pkg-config --cflags --libs iaea_phsp) "$rpath" -o my_code &&
  cp "$source/sample/sample.IAEAheader" "$source/sample/sample.IAEAphsp" . &&
  expect_output="3000 particles, photon energy 6830.454" &&
  [ "$(./my_code)" = "$expect_output" ]) || fail "the README's C example does not build or run as shown"
unset PKG_CONFIG_PATH

# Debian packages: the program, the runtime library and the development files.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
arch=$(dpkg --print-architecture)
control() { dpkg-deb -f "$scratch/deb/$1_${version}_$arch.deb" Package Version Section Depends | tr '\n' '|'; }
files() { dpkg-deb -c "$scratch/deb/$1_${version}_$arch.deb" | awk '{print $6 $7 $8}' | grep -v '/$' | sort | tr '\n' ' '; }
expect() { [ "$2" = "$3" ] || fail "$1:"$'\n'"  got      $2"$'\n'"  expected $3"; }
system_depends="libc6, libstdc++6, libgcc-s1, zlib1g"
expect "kardel control" "$(control kardel)" \
  "Package: kardel|Version: $version|Section: science|Depends: libiaea-phsp1 (= $version), $system_depends|"
expect "libiaea-phsp1 control" "$(control libiaea-phsp1)" \
  "Package: libiaea-phsp1|Version: $version|Section: libs|Depends: $system_depends|"
expect "libiaea-phsp-dev control" "$(control libiaea-phsp-dev)" \
  "Package: libiaea-phsp-dev|Version: $version|Section: libdevel|Depends: libiaea-phsp1 (= $version)|"
lib=./usr/$libdir
expect "libiaea-phsp1 files" "$(files libiaea-phsp1)" \
  "$lib/libiaea_phsp.so.1->libiaea_phsp.so.$version $lib/libiaea_phsp.so.$version ./usr/share/doc/libiaea-phsp1/copyright "
man3=
[ -e "$source/man/iaea_phsp.3" ] && man3="./usr/share/man/man3/iaea_phsp.3 "
expect "libiaea-phsp-dev files" "$(files libiaea-phsp-dev)" \
  "./usr/include/iaea_phsp.h ./usr/include/iaea_phsp/columns.h ./usr/include/iaea_phsp/convert.h ./usr/include/iaea_phsp/copies.h ./usr/include/iaea_phsp/header.h ./usr/include/iaea_phsp/iaea_phsp_columns.f90 ./usr/include/iaea_phsp/iaea_phsp_convert.f90 ./usr/include/iaea_phsp/iaea_phsp_copies.f90 ./usr/include/iaea_phsp/iaea_phsp_header.f90 ./usr/include/iaea_phsp/iaea_phsp_partitions.f90 ./usr/include/iaea_phsp/iaea_phsp_statistics.f90 ./usr/include/iaea_phsp/iaea_phsp_transforms.f90 ./usr/include/iaea_phsp/messages.h ./usr/include/iaea_phsp/partitions.h ./usr/include/iaea_phsp/statistics.h ./usr/include/iaea_phsp/transforms.h ./usr/include/iaea_phsp/utilities.h $lib/cmake/iaea_phsp/iaea_phspConfig.cmake $lib/cmake/iaea_phsp/iaea_phspConfigVersion.cmake $lib/cmake/iaea_phsp/iaea_phspTargets-${build_type,,}.cmake $lib/cmake/iaea_phsp/iaea_phspTargets.cmake $lib/libiaea_phsp.so->libiaea_phsp.so.1 $lib/pkgconfig/iaea_phsp.pc ./usr/share/doc/libiaea-phsp-dev/copyright $man3"
for f in ./usr/bin/kardel ./usr/share/man/man1/kardel.1 ./usr/share/doc/kardel/copyright; do
  [[ " $(files kardel)" == *" $f "* ]] || fail "kardel package lacks $f"
done
packages="kardel libiaea-phsp1 libiaea-phsp-dev"
if [ -n "$python" ]; then
  # The module needs the runtime library of its own version.
  packages="$packages python3-iaea-phsp"
  depends=$(dpkg-deb -f "$scratch/deb/python3-iaea-phsp_${version}_$arch.deb" Depends)
  [[ ", $depends, " == *", libiaea-phsp1 (= $version), "* ]] ||
    fail "python3-iaea-phsp depends on '$depends', not on libiaea-phsp1 (= $version)"
fi
# Each file belongs to one package only, or dpkg refuses to install them side by side.
shared=$(for p in $packages; do files $p | tr ' ' '\n'; done | grep . | sort | uniq -d)
[ -z "$shared" ] || fail "files in more than one package: $shared"

root=$scratch/root
for p in $packages; do dpkg -x "$scratch/deb/${p}_${version}_$arch.deb" "$root"; done
if [ -n "$python" ]; then
  check_python_module "$root" "$root/usr/$libdir"
fi
# A caller built from the unpacked development package alone.
flags=$(PKG_CONFIG_PATH="$root/usr/$libdir/pkgconfig" pkg-config --cflags --libs iaea_phsp)
cc -std=c99 -Wall -Wextra -Werror -pedantic "$source/tests/packaging/consumer/consumer.c" $flags -o "$scratch/deb_consumer"
mkdir "$scratch/deb_run"
(cd "$scratch/deb_run" && LD_LIBRARY_PATH="$root/usr/$libdir" "$scratch/deb_consumer")
# The packaged program converts the sample with the packaged library, which its Depends names.
convert_sample "$root/usr/bin/kardel" "$scratch/run"
echo "install tree, find_package, pkg-config and Debian packages: all good"
