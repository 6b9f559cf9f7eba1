#!/bin/sh
# The shared library (src/lib, src/include) depends on nothing of the
# programs: its files include only library headers, no target of
# src/lib/CMakeLists.txt links a program target (sorel_*, pellin_*), and the
# programs' whole settings schema (EH_Settings.h) is read only where listed
# below; every other component takes a small settings view of its own.
# Nor does it know which program uses it: no edition flag or word, no
# program's name, no topic of either cloud. A program passes what differs
# (topics, subscriptions, heartbeat, levels) as options.
# Usage: check-lib-deps.sh SOURCE_DIR; prints each breach, exit 1 if any.
set -eu
src=${1:?usage: check-lib-deps.sh SOURCE_DIR}
lib="$src/src/lib"
inc="$src/src/include"
# The settings module itself (it hands the logger its two settings).
schema_readers="EH_Settings.cpp"

breaches=$(mktemp)
trap 'rm -f "$breaches"' EXIT

for f in "$lib"/*.cpp "$lib"/*.h "$inc"/*.h; do
    [ -e "$f" ] || continue
    name=$(basename "$f")
    sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f" | while read -r header; do
        if [ ! -e "$inc/$header" ] && [ ! -e "$(dirname "$f")/$header" ]; then
            echo "$f: includes \"$header\", which is not a library header" >>"$breaches"
        elif [ "$header" = "EH_Settings.h" ] && [ "$name" != "EH_Settings.h" ]; then
            case " $schema_readers " in
            *" $name "*) ;;
            *) echo "$f: reads the whole settings schema; give the component a settings view" >>"$breaches" ;;
            esac
        fi
    done
done

# Words that name a program or its edition, and fragments of the clouds'
# topics. Matched case-insensitively in every file of the library, comments
# included: a library that says which program it serves is one in disguise.
edition_words='alternate|edition|profile|pellin|marlo'
topic_fragments='v3/|jTprOS|sorelGateway|/downward|/upward|/publishstate|/commands|/heartbeat|/offline|/online|/device|/gwstate'
for f in "$lib"/* "$inc"/*; do
    [ -f "$f" ] || continue
    grep -n -i -E "$edition_words" "$f" | while IFS= read -r hit; do
        echo "$f:$hit: names a program or its edition; let the program pass what differs" >>"$breaches"
    done
    grep -n -i -E "$topic_fragments" "$f" | while IFS= read -r hit; do
        echo "$f:$hit: holds a cloud topic; let the program pass its topics" >>"$breaches"
    done
done

# No library target (eh_*) links a program target (sorel_*, pellin_*),
# wherever in the build its links are given; comments aside, calls may span
# lines.
find "$src/src" -name CMakeLists.txt | sort | while read -r cm; do
    sed 's/#.*//' "$cm" | awk -v file="$cm" '
        { text = text " " $0 }
        END {
            while (match(text, /target_link_libraries[ \t]*\([^)]*\)/)) {
                call = substr(text, RSTART, RLENGTH)
                text = substr(text, RSTART + RLENGTH)
                sub(/target_link_libraries[ \t]*\([ \t]*/, "", call)
                split(call, words, /[ \t()]+/)
                if (words[1] !~ /^eh_/)
                    continue
                for (i = 2; i in words; i++)
                    if (words[i] ~ /^(sorel|pellin)_/)
                        print file ": library target " words[1] " links program target " words[i]
            }
        }' >>"$breaches"
done

if [ -s "$breaches" ]; then
    cat "$breaches"
    exit 1
fi
echo "library depends on no program header or target, and names no edition or topic"
