#!/bin/sh
# Test program of a program list: records its arguments, one per line.
{
  echo "--- zaznam.sh"
  for a in "$@"; do printf '[%s]\n' "$a"; done
} >> "$QD_TEST_PROGRAM_LOG"
