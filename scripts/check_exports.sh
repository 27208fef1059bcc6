#!/usr/bin/env bash
# check_exports.sh DIR — every module in DIR exports exactly the two entry points.
status=0
for module in "$1"/*.so; do
  exports=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | tr '\n' ' ')
  if [ "$exports" != "ylaCanUnloadModule ylaGetObjectFactory " ]; then
    echo "FAILED: $module exports: $exports"
    status=1
  fi
done
exit $status
