#!/usr/bin/env bash
# package-jar.sh SCRIPT JAR BUILD OUT -- packs the Linux build BUILD with the
# builds of the other platforms beside it (win32, win64, linux-arm64, those
# that hold their library) and
# checks the jar: the classes, the manifest, and each library in the folder
# its build's platform names, byte for byte, and nothing else native.  Then
# the platform is read from headers made here (a 64-bit PE, an AArch64 ELF),
# and two libraries for one platform, or a file of neither kind, are refused.
set -euo pipefail
script=$1 jar=$2 build=$3 out=$4
rm -rf "$out" && mkdir -p "$out"

builds=("$build")
declare -A expected=([jex/native/linux-x86_64/libjext4j.so]="$build/java/libjext4j.so")
for sibling in win32:windows-x86:bin/jext4j.dll win64:windows-x86_64:bin/jext4j.dll \
               linux-arm64:linux-aarch64:java/libjext4j.so; do
  IFS=: read -r name folder library <<<"$sibling"
  dir=$(dirname "$build")/$name
  if [[ -f "$dir/$library" ]]; then
    builds+=("$dir")
    expected[jex/native/$folder/${library##*/}]="$dir/$library"
  fi
done
# A build dir that does not exist is passed over.
JAR=$jar "$script" -o "$out/jext4j.jar" "${builds[@]}" "$out/no-such-build"

fail() { echo "FAIL: $*" >&2; exit 1; }
(cd "$out" && mkdir x && cd x && "$jar" xf ../jext4j.jar)

[[ -f "$out/x/jex/Jext4j.class" ]] || fail "no jex/Jext4j.class"
[[ -f "$out/x/module-info.class" ]] || fail "no module-info.class"
grep -q '^Implementation-Version: [0-9]' "$out/x/META-INF/MANIFEST.MF" || fail "no version"
natives=$(cd "$out/x" && find jex/native -type f | sort)
[[ "$natives" == "$(printf '%s\n' "${!expected[@]}" | sort)" ]] || fail "native entries: $natives"
for entry in "${!expected[@]}"; do
  cmp -s "$out/x/$entry" "${expected[$entry]}" || fail "$entry differs from ${expected[$entry]}"
  echo "ok $entry"
done

# Headers made here: the machine field alone decides the folder.
mkdir -p "$out/pe64/bin" "$out/arm/java" "$out/text/java"
{ printf 'MZ'; head -c 58 /dev/zero; printf '\x40\x00\x00\x00'; printf 'PE\x00\x00\x64\x86'; } > "$out/pe64/bin/jext4j.dll"
{ printf '\x7fELF'; head -c 14 /dev/zero; printf '\xb7\x00'; } > "$out/arm/java/libjext4j.so"
JAR=$jar "$script" -o "$out/made.jar" "$build" "$out/pe64" "$out/arm"
made=$("$jar" tf "$out/made.jar" | grep '^jex/native/.*[^/]$' | sort | tr '\n' ' ')
want="jex/native/linux-aarch64/libjext4j.so jex/native/linux-x86_64/libjext4j.so jex/native/windows-x86_64/jext4j.dll "
[[ "$made" == "$want" ]] || fail "from made headers: $made"
echo "ok headers: $made"

# Refused: a second library for one platform, a file that is no library.
echo "not a library" > "$out/text/java/libjext4j.so"
for bad in "$build $build" "$build $out/text"; do
  # shellcheck disable=SC2086
  if JAR=$jar "$script" -o "$out/bad.jar" $bad 2>"$out/bad.err"; then fail "packed: $bad"; fi
  [[ ! -e "$out/bad.jar" ]] || fail "a jar was left for: $bad"
  echo "ok refused: $(cat "$out/bad.err")"
done
