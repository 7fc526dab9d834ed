#!/usr/bin/env python3
"""Finds the machine's sounds in what SDL's disk audio driver wrote (16-bit stereo, 44.1 kHz).

The mixer adds the sounds that play at once, each at full level and the device's own rate, so
a sound that starts alone reaches the output unchanged: the first samples of its file appear
there sample for sample. Sounds that start over another (a win over the last reel's stop) are
found once those already found are taken back out of the output.

Usage: check_window_sound.py ROOT AUDIO.raw --win-only | --report
  --win-only  exit 0 when a win sound is found
  --report    list every sound found; exit 0 when the lever, a stop and a win are all there
"""
import array
import sys
import wave

RATE = 44100
PATTERN_FRAMES = 400
KINDS = {
    "lever": ["hummer_a", "hummer_b"],
    "stop": ["stop_a", "stop_b"],
    "win": ["get_2c", "get_4c", "get_10", "get_10a"],
    "medal": ["coin_out"],
    "other": ["se_rool_4th", "se_flash_a", "se_select", "kokuchi_a"],
}


def load(path):
    """The sound as mono samples, and where it first becomes audible."""
    with wave.open(path, "rb") as w:
        frames = w.readframes(w.getnframes())
        channels = w.getnchannels()
    samples = array.array("h", frames)
    if sys.byteorder != "little":
        samples.byteswap()
    mono = samples[::channels]
    start = next((i for i, s in enumerate(mono) if abs(s) > 300), 0)
    return mono, start


def stereo_bytes(mono):
    out = array.array("h", [0]) * (2 * len(mono))
    out[0::2] = mono
    out[1::2] = mono
    return out.tobytes()


def find_all(data, pattern):
    """Frame positions where the pattern starts."""
    hits, at = [], data.find(pattern)
    while at >= 0:
        if at % 4 == 0:
            hits.append(at // 4)
        at = data.find(pattern, at + 2)
    return hits


def main():
    root, audio, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        residual = array.array("h", open(audio, "rb").read())
    except OSError:
        return 1
    frames = len(residual) // 2
    sounds = {name: load(f"{root}/build/se/{name}.wav") for names in KINDS.values()
              for name in names}
    found = {}
    taken = set()
    for _ in range(3):  # what is taken out may uncover what started over it
        data = residual.tobytes()
        new = []
        for name, (mono, start) in sounds.items():
            pattern = stereo_bytes(mono[start:start + PATTERN_FRAMES])
            last = None
            for at in find_all(data, pattern):
                # A sound that repeats itself inside is one play, not several.
                if last is not None and at - last < len(mono):
                    continue
                last = at
                if (name, at) not in taken:
                    taken.add((name, at))
                    new.append((name, at - start))
        if not new:
            break
        for name, begin in new:
            mono = sounds[name][0]
            for i, s in enumerate(mono):
                f = begin + i
                if 0 <= f < frames:
                    for c in (2 * f, 2 * f + 1):
                        residual[c] = max(-32768, min(32767, residual[c] - s))
            found[name] = found.get(name, 0) + 1
    by_kind = {kind: [f"{n} x{found[n]}" for n in names if n in found]
               for kind, names in KINDS.items()}
    if mode == "--win-only":
        return 0 if by_kind["win"] else 1
    print(f"sound: {frames / RATE:.1f} s of 16-bit stereo")
    for kind, hits in by_kind.items():
        print(f"  {kind:6s} {', '.join(hits) or 'not found'}")
    return 0 if all(by_kind[k] for k in ("lever", "stop", "win")) else 1


if __name__ == "__main__":
    sys.exit(main())
