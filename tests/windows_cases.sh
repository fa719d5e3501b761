#!/bin/sh
# The Windows build's own small table of cases, run under wine through
# Windows' command interpreter, so that redirections and pipes are made the
# Windows way: windows_cases.sh BUILD_DIR INPUTS_DIR
# (INPUTS_DIR holds noise.raw and noise.native.tga from the native build.)
set -u
build=$(cd "$1" && pwd)
inputs=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/mdctgram.exe" "$build/make_test_signal.exe" "$inputs/noise.raw" "$work/"
head -c 20000 "$inputs/noise.raw" > "$work/x.raw"
cp "$work/x.raw" "$work/x.copy"
mkdir "$work/folder"
cd "$work" || exit 1

passed=0
failed=0
# check NAME EXPECTED_STATUS EXPECTED_STDERR COMMAND_LINE
check() {
  wine cmd /c "$4" >out.txt 2>err.txt
  status=$?
  if [ "$status" -eq "$2" ] && { [ -z "$3" ] || grep -qF "$3" err.txt; }; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1: status $status (expected $2); standard error: $(tr '\r' '\n' < err.txt | tail -2)"
    failed=$((failed + 1))
  fi
}
same() {
  if cmp -s "$2" "$3"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1: $2 differs from $3"
    failed=$((failed + 1))
  fi
}

check "file redirect" 0 "" "mdctgram.exe - redirect.tga < noise.raw"
same "file redirect passes every byte" redirect.tga "$inputs/noise.native.tga"
check "pipe from a program" 0 "" "make_test_signal.exe --noise | mdctgram.exe - piped.tga"
same "a program's pipe passes every byte" piped.tga "$inputs/noise.native.tga"
check "output is standard input's file" 1 "cannot write the image to x.raw" "mdctgram.exe - x.raw < x.raw"
same "the input is left as it was" x.raw x.copy
check "output is a folder" 1 "mdctgram: cannot create folder" "mdctgram.exe - folder < x.raw"
check "output in a missing folder" 1 "No such file or directory" "mdctgram.exe - missing\\o.tga < x.raw"
check "wrong usage" 2 "usage: mdctgram" "mdctgram.exe - < x.raw"
check "version" 0 "" "mdctgram.exe --version"
grep -q "^mdctgram [0-9]" out.txt || { echo "FAILED: version text"; failed=$((failed + 1)); }

echo "$passed of $((passed + failed)) Windows cases pass"
[ "$failed" -eq 0 ]
