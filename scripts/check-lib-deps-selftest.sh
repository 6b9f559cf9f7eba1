#!/bin/sh
# The library dependency check finds each kind of breach: it passes on a
# copy of the tree, and fails once one breach is put into the copy.
# Usage: check-lib-deps-selftest.sh SOURCE_DIR
set -eu
src=${1:?usage: check-lib-deps-selftest.sh SOURCE_DIR}
check="$src/scripts/check-lib-deps.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fresh() {
    rm -rf "$tmp/tree"
    mkdir -p "$tmp/tree/src"
    cp -R "$src/src/lib" "$src/src/include" "$tmp/tree/src/"
    cp "$src/src/CMakeLists.txt" "$tmp/tree/src/"
}

fresh
"$check" "$tmp/tree" >/dev/null || { echo "FAIL: the unchanged copy is refused"; exit 1; }

failed=0
expect_breach() {
    what=$1
    if out=$("$check" "$tmp/tree"); then
        echo "FAIL: not found: $what"
        failed=1
    else
        echo "found: $what: $out"
    fi
    fresh
}

# An application header (it lives in src/, not src/include).
printf '#include "MQ_CCU_Config.h"\n' >>"$tmp/tree/src/lib/EH_Json.cpp"
expect_breach "a library source including an application header"

printf '#include "pellin/SR_DB.h"\n' >>"$tmp/tree/src/include/EH_Json.h"
expect_breach "a library header including an application header"

printf '#include "EH_Settings.h"\n' >>"$tmp/tree/src/lib/EH_Client.cpp"
expect_breach "a component reading the whole settings schema"

printf 'target_link_libraries(eh_hub PUBLIC sorel_config)\n' >>"$tmp/tree/src/lib/CMakeLists.txt"
expect_breach "a library target linking a program target"

# The same from a program's build, over two lines.
mkdir -p "$tmp/tree/src/pellin"
printf 'target_link_libraries(eh_mqtt\n  PUBLIC eh_base pellin_db)\n' >"$tmp/tree/src/pellin/CMakeLists.txt"
expect_breach "a library target linking a program target from elsewhere"

# An edition flag, in a header and in a source.
printf 'enum Profile { MAIN_PROFILE, ALTERNATE_PROFILE };\n' >>"$tmp/tree/src/include/SR_MqttSdk.h"
expect_breach "an edition enumeration in a library header"

printf 'static bool isPellin = false;\n' >>"$tmp/tree/src/lib/EH_FindCCU.cpp"
expect_breach "a program's name in a library source"

# A cloud topic, built in the library.
printf 'static const char kSuffix[] = "/downward";\n' >>"$tmp/tree/src/lib/SR_MqttSdk.cpp"
expect_breach "a topic suffix in a library source"

printf '#define TOPIC_BASE "v3/dev/sorelGateway/"\n' >>"$tmp/tree/src/include/SR_Util.h"
expect_breach "a topic base in a library header"

exit $failed
