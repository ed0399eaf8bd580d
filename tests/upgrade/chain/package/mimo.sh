#!/bin/sh
# Lies outside exe/: a program list must never start it.
echo "--- mimo.sh" >> "$QD_TEST_PROGRAM_LOG"
