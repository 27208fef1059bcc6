# Sourced by the test scripts: options that make a cold build of the test trees
# cheaper. clang compiles the sanitizer trees in about half gcc's time, whole
# folders compile as a few large units (most of the cost is in the headers
# every file includes again), Ninja schedules the build, and lld links.
fast_build=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
if command -v clang++ >/dev/null 2>&1; then
  fast_build+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
if command -v ninja >/dev/null 2>&1; then
  fast_build+=(-G Ninja)
fi
if command -v ld.lld >/dev/null 2>&1; then
  fast_build+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
               -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi

# A tree made earlier with another generator or compiler cannot be reconfigured
# to these: start it anew.
fresh_tree_for_generator() { # dir
  local cache=$1/CMakeCache.txt generator=Unix\ Makefiles compiler=
  if printf '%s\n' "${fast_build[@]}" | grep -qx Ninja; then generator=Ninja; fi
  if printf '%s\n' "${fast_build[@]}" | grep -qx -- -DCMAKE_CXX_COMPILER=clang++; then compiler=clang++; fi
  [ -f "$cache" ] || return 0
  if ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$cache" ||
     { [ -n "$compiler" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=.*$compiler\$" "$cache"; }; then
    rm -rf "$1"
  fi
}
