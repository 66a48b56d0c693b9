#!/usr/bin/env python3
"""Writes the fuzzer's seed WAVs: a few hundred samples of a real recording in every
encoding the decoder plays (8/16/24/32-bit PCM, 32 and 64-bit float, A-law, mu-law, IMA
and MS ADPCM, GSM 6.10, G.721), at other rates and channel counts, and with the chunks
real files carry.

    make_seeds.py RECORDING.wav OUTPUT_DIR

It writes the bytes itself rather than through analysis/wav_writer, which writes only the PCM
and float layouts the program meets in a user's folder: the seeds need A-law, mu-law, the
ADPCMs, GSM, 32-bit PCM and chunks around the samples, which only the decoder has to read.
The GSM and G.721 seeds hold the recording's bytes as their codes: any bits decode.
"""
import math
import struct
import sys
from pathlib import Path

PCM, MS_ADPCM, IEEE_FLOAT, ALAW, MULAW, IMA_ADPCM, EXTENSIBLE = 1, 2, 3, 6, 7, 0x11, 0xFFFE
GSM610, G721_ADPCM = 0x31, 0x40
GSM_BLOCKS = 4          # blocks of codes in the GSM seed
# The tail shared by the GUIDs of WAVE_FORMAT_EXTENSIBLE's sub-formats.
GUID_TAIL = bytes([0, 0, 0, 0, 16, 0, 128, 0, 0, 170, 0, 56, 155, 113])
MS_ADPCM_COEFFICIENTS = [(256, 0), (512, -256), (0, 0), (192, 64), (240, 0), (460, -208), (392, -232)]
SKIP_FRAMES = 2000      # past the attack of the recording
SEED_FRAMES = 300       # a few hundred samples keep every seed small


def chunk(fourcc, payload):
    pad = b"\0" if len(payload) % 2 else b""
    return fourcc + struct.pack("<I", len(payload)) + payload + pad


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(tag, channels, rate, bits, block_align, extra=b""):
    payload = struct.pack("<HHIIHH", tag, channels, rate, rate * block_align, block_align, bits)
    if extra or tag != PCM:
        payload += struct.pack("<H", len(extra)) + extra
    return chunk(b"fmt ", payload)


def read_recording(path):
    data = Path(path).read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a WAV file"
    pos, rate, channels, samples = 12, None, None, None
    while pos + 8 <= len(data):
        fourcc, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if fourcc == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            assert tag == PCM and bits == 16, "expects 16-bit PCM"
        elif fourcc == b"data":
            samples = struct.unpack("<%dh" % (len(body) // 2), body)
        pos += 8 + size + (size & 1)
    mono = samples[::channels]
    return rate, [s / 32768.0 for s in mono[SKIP_FRAMES:SKIP_FRAMES + SEED_FRAMES]]


def clamp(x):
    return max(-1.0, min(1.0, x))


def pcm_bytes(samples, bits, channels):
    out = bytearray()
    for s in samples:
        for _ in range(channels):
            if bits == 8:
                out += struct.pack("<B", int(round(clamp(s) * 127)) + 128)
            elif bits == 16:
                out += struct.pack("<h", int(round(clamp(s) * 32767)))
            elif bits == 24:
                out += struct.pack("<i", int(round(clamp(s) * 8388607)))[:3]
            else:
                out += struct.pack("<i", int(round(clamp(s) * 2147483647)))
    return bytes(out)


def float_bytes(samples, channels):
    return b"".join(struct.pack("<f", s) * channels for s in samples)


def double_bytes(samples, channels):
    return b"".join(struct.pack("<d", s) * channels for s in samples)


def mulaw(s):
    x = int(round(clamp(s) * 32767))
    sign = 0x80 if x < 0 else 0
    x = min(abs(x), 32635) + 0x84
    exponent = max(0, x.bit_length() - 8)
    mantissa = (x >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def alaw(s):
    x = int(round(clamp(s) * 32767)) >> 3
    sign = 0x80 if x >= 0 else 0
    x = abs(x)
    if x < 32:
        code = x >> 1
    else:
        exponent = min(7, x.bit_length() - 5)
        code = (exponent << 4) | ((x >> exponent) & 0x0F)
    return (sign | code) ^ 0x55


def resample(samples, factor):
    return [samples[min(len(samples) - 1, int(i / factor))] for i in range(int(len(samples) * factor))]


def pcm_wav(samples, rate, bits, channels):
    align = bits // 8 * channels
    return riff(fmt(PCM, channels, rate, bits, align), chunk(b"data", pcm_bytes(samples, bits, channels)))


def extensible_wav(samples, rate, bits, channels, subformat, body):
    align = bits // 8 * channels
    mask = (1 << channels) - 1
    extra = struct.pack("<HI", bits, mask) + struct.pack("<H", subformat) + GUID_TAIL
    return riff(fmt(EXTENSIBLE, channels, rate, bits, align, extra), chunk(b"data", body))


def ima_adpcm_wav(samples, rate):
    # One 256-byte mono block: a 4-byte header (first sample, step index) then nibbles.
    block_align = 256
    per_block = (block_align - 4) * 2 + 1
    header = struct.pack("<hBB", int(samples[0] * 32767), 20, 0)
    nibbles = bytes((i * 37) & 0x77 for i in range(block_align - 4))
    return riff(fmt(IMA_ADPCM, 1, rate, 4, block_align, struct.pack("<H", per_block)),
                chunk(b"fact", struct.pack("<I", per_block)), chunk(b"data", header + nibbles))


def ms_adpcm_wav(samples, rate):
    # One 128-byte stereo block: predictor, delta and two samples per channel, then nibbles.
    channels, block_align = 2, 128
    per_block = (block_align - 7 * channels) * 2 // channels + 2
    extra = struct.pack("<HH", per_block, len(MS_ADPCM_COEFFICIENTS))
    extra += b"".join(struct.pack("<hh", a, b) for a, b in MS_ADPCM_COEFFICIENTS)
    s1, s2 = (int(s * 32767) for s in samples[1::-1])
    header = struct.pack("<BBhhhhhh", 1, 1, 16, 16, s1, s1, s2, s2)
    nibbles = bytes((i * 53) & 0x77 for i in range(block_align - len(header)))
    return riff(fmt(MS_ADPCM, channels, rate, 4, block_align, extra),
                chunk(b"fact", struct.pack("<I", per_block)), chunk(b"data", header + nibbles))


def gsm610_wav(samples):
    # 65-byte blocks of 320 samples, two GSM frames each as WAV packs them.
    block_align, per_block = 65, 320
    codes = pcm_bytes(samples, 16, 1)[:GSM_BLOCKS * block_align]
    return riff(fmt(GSM610, 1, 8000, 0, block_align, struct.pack("<H", per_block)),
                chunk(b"fact", struct.pack("<I", GSM_BLOCKS * per_block)), chunk(b"data", codes))


def g721_wav(samples):
    # 4-bit codes, two a byte; the format's extension holds an auxiliary block size of 0.
    return riff(fmt(G721_ADPCM, 1, 8000, 4, 1, struct.pack("<H", 0)),
                chunk(b"fact", struct.pack("<I", 2 * len(samples))), chunk(b"data", pcm_bytes(samples, 8, 1)))


def main():
    rate, samples = read_recording(sys.argv[1])
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    seeds = {
        "pcm16_mono_44100.wav": pcm_wav(samples, rate, 16, 1),
        "pcm8_mono_22050.wav": pcm_wav(resample(samples, 0.5), rate // 2, 8, 1),
        "pcm24_stereo_48000.wav": pcm_wav(resample(samples, 48000 / rate), 48000, 24, 2),
        "pcm32_mono_44100.wav": pcm_wav(samples, rate, 32, 1),
        "pcm16_stereo_96000.wav": pcm_wav(resample(samples, 96000 / rate), 96000, 16, 2),
        "float32_mono_44100.wav": riff(fmt(IEEE_FLOAT, 1, rate, 32, 4),
                                       chunk(b"fact", struct.pack("<I", len(samples))),
                                       chunk(b"data", float_bytes(samples, 1))),
        "float64_stereo_44100.wav": riff(fmt(IEEE_FLOAT, 2, rate, 64, 16),
                                         chunk(b"fact", struct.pack("<I", len(samples))),
                                         chunk(b"data", double_bytes(samples, 2))),
        "pcm16_6ch_extensible.wav": extensible_wav(samples[:100], rate, 16, 6, PCM, pcm_bytes(samples[:100], 16, 6)),
        "float32_4ch_extensible.wav": extensible_wav(samples[:100], rate, 32, 4, IEEE_FLOAT,
                                                     float_bytes(samples[:100], 4)),
        "alaw_mono_8000.wav": riff(fmt(ALAW, 1, 8000, 8, 1),
                                   chunk(b"data", bytes(alaw(s) for s in samples))),
        "mulaw_mono_8000.wav": riff(fmt(MULAW, 1, 8000, 8, 1),
                                    chunk(b"data", bytes(mulaw(s) for s in samples))),
        "ima_adpcm_mono.wav": ima_adpcm_wav(samples, rate),
        "ms_adpcm_stereo.wav": ms_adpcm_wav(samples, rate),
        "gsm610_mono_8000.wav": gsm610_wav(samples),
        "g721_mono_8000.wav": g721_wav(samples),
        # Chunks before and after the samples, one of odd length with its pad byte.
        "pcm16_with_list.wav": riff(chunk(b"LIST", b"INFOINAM" + struct.pack("<I", 5) + b"note\0"),
                                    fmt(PCM, 1, rate, 16, 2),
                                    chunk(b"data", pcm_bytes(samples[:101], 16, 1)[:-1]),
                                    chunk(b"cue ", struct.pack("<I", 0))),
    }
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
