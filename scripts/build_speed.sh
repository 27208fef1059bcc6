# Sourced by the test scripts: options that make a cold build of the test trees
# cheaper. Whole folders compile as a few large units (most of the cost is in
# the headers every file includes again), Ninja schedules the build, and lld
# links when it is there.
fast_build=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
if command -v ninja >/dev/null 2>&1; then
  fast_build+=(-G Ninja)
fi
if command -v ld.lld >/dev/null 2>&1; then
  fast_build+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
               -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi

# A tree made earlier with another generator cannot be reconfigured: start it anew.
fresh_tree_for_generator() { # dir
  local cache=$1/CMakeCache.txt want=Unix\ Makefiles
  if printf '%s\n' "${fast_build[@]}" | grep -qx Ninja; then want=Ninja; fi
  if [ -f "$cache" ] && ! grep -qx "CMAKE_GENERATOR:INTERNAL=$want" "$cache"; then rm -rf "$1"; fi
}
