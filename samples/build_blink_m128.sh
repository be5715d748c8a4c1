#!/usr/bin/env bash
# Rebuilds the sample firmware 261201A_dci2_5.hex (Intel HEX) and 261201A_dci2_5.mot
# (S-records) from blink_m128.c. The name carries a version mark and fits hardware key
# 0x1010 (pattern "dci2") with customer version 5, the simulated unit of the demo. Needs the Debian packages gcc-avr, binutils-avr and avr-libc; the
# built files are kept in the repository so that nothing else needs them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
avr-gcc -mmcu=atmega128 -Os -std=c99 -Wall -Wextra -Werror -o "$work/blink_m128.elf" blink_m128.c
avr-objcopy -O ihex -R .eeprom "$work/blink_m128.elf" "$work/blink_m128.hex"
avr-objcopy -O srec -R .eeprom "$work/blink_m128.elf" "$work/blink_m128.mot"
cp "$work/blink_m128.hex" 261201A_dci2_5.hex
cp "$work/blink_m128.mot" 261201A_dci2_5.mot
avr-size "$work/blink_m128.elf"
