#!/usr/bin/env bash
# The release, built as a community builds it, from the same sources in a
# fresh folder: the agent has exactly the bytes of the reference build (so
# anyone can check that a released exe was built from the sources it
# claims); the zip holds every program with a checksum that matches it;
# without a certificate no exe is signed; with one (a throwaway self-signed
# RSA certificate made here) every exe is, and verifies against it.
#   release_test.sh <source folder> <reference exe> <toolchain file> <native build folder>
#                   <register url> <invite url>
set -u
source=$1 reference=$2 toolchain=$3 native=$4 register_url=$5 invite_url=$6
[ -x "$native/brellvik-presence" ] && [ -x "$native/brellvik-presence-doctor" ] ||
  { echo "no Linux build in $native: skipped"; exit 77; }
work=$(mktemp -d "/tmp/brellvik-release-$$-XXXX")
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # what, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

build=$work/build
cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DBRELLVIK_TESTS=OFF \
  -DBRELLVIK_REGISTER_URL="$register_url" -DBRELLVIK_INVITE_URL="$invite_url" \
  -DBRELLVIK_NATIVE_BUILD_DIR="$native" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$build" -j 2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
check "two builds of the same sources give the same agent" cmp -s "$reference" "$build/brellvik-presence.exe"
imports=$(x86_64-w64-mingw32-objdump -p "$build/brellvik-presence.exe")
dlls=$(awk '/DLL Name:/ { print $3 }' <<<"$imports" | sort | tr '\n' ' ')
check "the agent imports from KERNEL32.dll and msvcrt.dll only" test "$dlls" = "KERNEL32.dll msvcrt.dll "
# The doctor's own calls (the console's code page) are linked into it alone.
check "and nothing that only the doctor calls" bash -c "! grep -q Console <<<'$imports'"

# Packs the release and unpacks it into the folder given.
package_into() {
  (cd "$build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; return 1; }
  mkdir -p "$1"
  (cd "$1" && cmake -E tar xf "$build"/brellvik-presence-*-windows-x64.zip)
}
checksums_match() {
  local folder=$1 file
  for file in brellvik-presence.exe brellvik-presence-doctor.exe brellvik-presence brellvik-presence-doctor; do
    [ -f "$folder/$file" ] && (cd "$folder" && sha256sum -c --quiet "$file.sha256") || return 1
  done
}
unsigned() { ! osslsigncode verify -in "$1" >/dev/null 2>&1; }
verifies() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; return 1; }; }

package_into "$work/plain" || exit 1
check "the zip holds every program, each with a checksum that matches it" checksums_match "$work/plain"
check "and the README, with the pages it leads to" \
  bash -c "test -f '$work/plain/README.md' && test -f '$work/plain/docs/integrating.md' && test -f '$work/plain/docs/players.md'"
check "and the kit a game builds in, as the sources have it" \
  bash -c "for f in brellvik_presence.h brellvik_presence.c example_game.c; do cmp -s '$work/plain/kit/'\$f '$source/kit/'\$f || exit 1; done"
for exe in brellvik-presence.exe brellvik-presence-doctor.exe; do
  check "without a certificate $exe carries no signature" unsigned "$work/plain/$exe"
done

# A throwaway certificate, as a community's would be: RSA, in a .p12 whose
# password sits in a file of its own.
printf 'not-a-real-secret\n' >"$work/password.txt"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brellvik test signer" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 &&
  openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.p12" \
    -passout "file:$work/password.txt" >/dev/null 2>&1 || { echo "FAILED: making a certificate"; exit 1; }
cmake "$build" -DBRELLVIK_SIGN_PKCS12="$work/signer.p12" -DBRELLVIK_SIGN_PASSWORD_FILE="$work/password.txt" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
package_into "$work/signed" || exit 1
for exe in brellvik-presence.exe brellvik-presence-doctor.exe; do
  check "with a certificate $exe is signed, and verifies against it" verifies "$work/signed/$exe"
done
check "the checksums are those of the signed files" checksums_match "$work/signed"
check "the password appears in no log" bash -c "! grep -rq not-a-real-secret '$work'/*.log"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
