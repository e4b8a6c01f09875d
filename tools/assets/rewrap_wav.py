#!/usr/bin/env python3
"""Copies a 16-bit mono WAV into a plain RIFF file (fmt and data chunks
only), so no tool-specific chunks end up in the datafile.

usage: rewrap_wav.py in.wav out.wav
"""
import sys
import wave

with wave.open(sys.argv[1], "rb") as src:
    if src.getsampwidth() != 2 or src.getnchannels() != 1:
        raise SystemExit(sys.argv[1] + ": expected 16-bit mono")
    rate = src.getframerate()
    frames = src.readframes(src.getnframes())
with wave.open(sys.argv[2], "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(rate)
    out.writeframes(frames)
