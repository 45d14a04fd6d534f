#!/usr/bin/env python3
"""Writes the card program's three sound clips (cards/sound/clips/*.wav).

Our own sounds, synthesised: a short bright chime (kind 0), a low double knock
(kind 1, errors) and a two-note call (kind 2, cards that ask for an action).
Their sizes and chunk layout are fixed: 16-bit PCM at 44,100 Hz,
  kind 0: 2 channels, 23,296 bytes of samples, chunks fmt, LIST, data;
  kind 1: 1 channel, 12,288 bytes, chunks fmt, LIST, data;
  kind 2: 1 channel, 44,160 bytes, chunks fmt, data, LIST, id3.
"""
import math
import os
import struct

RATE = 44100


def chunk(tag, data):
    out = tag + struct.pack('<I', len(data)) + data
    return out + (b'\0' if len(data) % 2 else b'')


def fmt(channels):
    return chunk(b'fmt ', struct.pack('<HHIIHH', 1, channels, RATE, RATE * channels * 2, channels * 2, 16))


LIST = chunk(b'LIST', b'INFO' + chunk(b'ISFT', b'cardwick clip\0'))
ID3 = chunk(b'id3 ', b'ID3\x04\x00\x00' + bytes([0, 0, 0, 54]) + b'\0' * 54)


def tone(n, parts):
    """n samples; parts: (start s, freq, decay per s, gain)."""
    out = []
    for i in range(n):
        t = i / RATE
        v = 0.0
        for start, freq, decay, gain in parts:
            if t >= start:
                u = t - start
                attack = min(1.0, u / 0.004)
                v += gain * attack * math.exp(-decay * u) * (
                    math.sin(2 * math.pi * freq * u) + 0.25 * math.sin(4 * math.pi * freq * u))
        fade = min(1.0, (n - 1 - i) / (RATE * 0.01))  # no click at the end
        out.append(max(-32768, min(32767, int(round(v * fade * 32767)))))
    return out


def wav(chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def main():
    here = os.path.join(os.path.dirname(__file__), '..', 'cards', 'sound', 'clips')
    os.makedirs(here, exist_ok=True)

    chime = tone(5824, [(0.0, 1318.5, 28, 0.30), (0.035, 1975.5, 30, 0.22)])
    left_right = b''.join(struct.pack('<hh', s, int(s * 0.85)) for s in chime)
    clips = {
        'info.wav': wav([fmt(2), LIST, chunk(b'data', left_right)]),
        'error.wav': wav([fmt(1), LIST, chunk(b'data', struct.pack('<6144h', *tone(
            6144, [(0.0, 220.0, 30, 0.45), (0.07, 207.7, 34, 0.45)])))]),
        'action.wav': wav([fmt(1), chunk(b'data', struct.pack('<22080h', *tone(
            22080, [(0.0, 659.3, 9, 0.30), (0.16, 880.0, 7, 0.30)]))), LIST, ID3]),
    }
    sizes = {'info.wav': 23374, 'error.wav': 12366, 'action.wav': 44310}
    for name, data in clips.items():
        assert len(data) == sizes[name], (name, len(data))
        with open(os.path.join(here, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
