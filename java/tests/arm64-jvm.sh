#!/usr/bin/env bash
# arm64-jvm.sh QEMU JAVA JUNIT TESTSJAR ARM64BUILD WORK -- the jar's loading
# tests (of jex.LoadingTest: the jar alone on the class path, two class
# loaders, jex.library, the private copies, the platform's folder) in a
# 64-bit ARM JVM under qemu-aarch64, against the jar and the library of the
# linux-arm64 build ARM64BUILD beside this one.  Not the two that cannot
# hold there: a library of another version (built for the native build
# only), and a temporary folder mounted noexec (qemu maps a guest's code
# without asking the host to run it, so such a mount refuses nothing).  The
# child JVMs the tests start run under qemu too, through a wrapper; the JVM
# starts them without its spawn helper, an ARM program the host cannot
# start by itself.  Exits 77 (skipped) when that build has no jar yet.
set -euo pipefail
qemu=$1 java=$2 junit=$3 testsjar=$4 arm64=$5 work=$6
jar=$arm64/java/jext4j.jar
library=$arm64/java/libjext4j.so
if [[ ! -f "$jar" || ! -f "$library" ]]; then
  echo "arm64-jvm: no linux-arm64 build with a jar at $arm64 (build that preset first): skipped"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work"
spawn=-Djdk.lang.Process.launchMechanism=VFORK
printf '#!/bin/sh\nexec %q %q %q "$@"\n' "$qemu" "$java" "$spawn" > "$work/java"
chmod +x "$work/java"
exec "$work/java" -Djex.test.java="$work/java" -Djex.test.library="$library" \
  -Djex.test.jar="$jar" -Djex.test.testsjar="$testsjar" -Djex.test.classpath="$testsjar:$jar" \
  -jar "$junit" --disable-banner --details=tree --fail-if-no-tests \
  --class-path "$testsjar:$jar" \
  --select-method jex.LoadingTest#jarAloneOnTheClassPathLoadsItsOwnCopy \
  --select-method jex.LoadingTest#twoClassLoadersEachGetAWorkingClassAndLeaveNoFileBehind \
  --select-method jex.LoadingTest#twoClassLoadersOverOneLibraryFile \
  --select-method jex.LoadingTest#relativeJexLibraryIsTakenFromTheWorkingDirectory \
  --select-method jex.LoadingTest#privateCopiesHaveUniqueOwnerOnlyNames \
  --select-method 'jex.LoadingTest#folderFollowsOsNameAndArch(java.lang.String, java.lang.String, java.lang.String)' \
  --select-method jex.LoadingTest#thisJvmLooksInTheFolderOfItsPlatform
