#!/usr/bin/env bash
# package-jar.sh SCRIPT JAR BUILD OUT -- packs the Linux build BUILD with the
# Windows builds beside it (win32, win64, those that hold a jext4j.dll) and
# checks the jar: the classes, the manifest, and each library in the folder
# its build's platform names, byte for byte, and nothing else native.
set -euo pipefail
script=$1 jar=$2 build=$3 out=$4
rm -rf "$out" && mkdir -p "$out"

builds=("$build")
declare -A expected=([jex/native/linux-x86_64/libjext4j.so]="$build/java/libjext4j.so")
for sibling in win32:windows-x86 win64:windows-x86_64; do
  dir=$(dirname "$build")/${sibling%%:*}
  if [[ -f "$dir/bin/jext4j.dll" ]]; then
    builds+=("$dir")
    expected[jex/native/${sibling#*:}/jext4j.dll]="$dir/bin/jext4j.dll"
  fi
done
# A build dir that does not exist is passed over.
JAR=$jar "$script" -o "$out/jext4j.jar" "${builds[@]}" "$out/no-such-build"

fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$out" && mkdir x && cd x && "$jar" xf ../jext4j.jar)
[[ -f "$out/x/jex/Jext4j.class" ]] || fail "no jex/Jext4j.class"
grep -q '^Automatic-Module-Name: jex.jext4j' "$out/x/META-INF/MANIFEST.MF" || fail "no module name"
grep -q '^Implementation-Version: [0-9]' "$out/x/META-INF/MANIFEST.MF" || fail "no version"
natives=$(cd "$out/x" && find jex/native -type f | sort)
[[ "$natives" == "$(printf '%s\n' "${!expected[@]}" | sort)" ]] || fail "native entries: $natives"
for entry in "${!expected[@]}"; do
  cmp -s "$out/x/$entry" "${expected[$entry]}" || fail "$entry differs from ${expected[$entry]}"
  echo "ok $entry"
done
