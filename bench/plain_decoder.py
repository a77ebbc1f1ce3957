#!/usr/bin/env python3
"""The CSV korvel-batch writes for KISS captures (`korvel-batch --csv - FILE...`),
decoded the plain way: the whole file in memory, a table of channels, no
tricks. It is the yardstick of bench/input_shapes.sh and a second reading of
the decoding rules, written from them and not from the program's code paths.
    plain_decoder.py FILE... > out.csv
"""
import datetime
import struct
import sys

# Caption, frame position (the KISS command byte is 0, so a beacon's
# position 1 is index 1), struct format of the field, conversion.
CHANNELS = [
    ("Battery Voltage", 25, "H", lambda r: r / 1000),
    ("Battery Current", 27, "H", None), ("3V3 Current", 29, "H", None), ("5V Current", 31, "H", None),
    ("LO TRXVU Temp", 33, "H", lambda r: r * -0.07669 + 195.6037),
    ("PA TRXVU Temp", 35, "H", lambda r: r * -0.07669 + 195.6037),
    ("EPS 0 Temp", 37, "h", None), ("EPS 1 Temp", 39, "h", None), ("EPS 2 Temp", 41, "h", None),
    ("EPS 3 Temp", 43, "h", None), ("Battery 0 Temp", 45, "h", None), ("Battery 1 Temp", 47, "h", None),
    ("RX Doppler", 49, "H", lambda r: r * -13.352 + -22300),
    ("RX RSSI", 51, "H", lambda r: r * 0.03 + -152),
    ("TX Power refl", 53, "H", lambda r: r * r * 5.887e-5),
    ("TX Power forw", 55, "H", lambda r: r * r * 5.887e-5),
    ("Filesystem last Err", 63, "B", None), ("Delayed Commands", 65, "B", None),
    ("Number of Resets", 66, "I", None), ("last Reset Time", 70, "I", None), ("State", 74, "B", None),
]
EPOCH = datetime.datetime(1970, 1, 1)
# Control characters, ";" and '"' would break a CSV line or its fields.
TIME_BLANKS = bytes.maketrans(bytes(range(32)) + b'\x7f;"', b" " * 35)


def number(value):
    """15 significant digits, shortest form; whole numbers as integers."""
    if value == int(value) and abs(value) < 1e15:
        return str(int(value))
    return "%.15g" % value


def frames(data):
    """Unescaped frames between FENDs; bytes before the first FEND are no frame.
    A FESC before anything but TFEND or TFESC stays as it is."""
    start = data.find(b"\xc0")
    if start < 0:
        return
    for raw in data[start + 1:].split(b"\xc0"):
        frame = raw.replace(b"\xdb\xdc", b"\xc0").replace(b"\xdb\xdd", b"\xdb")
        if 0 < len(frame) <= 65536:  # longer frames are dropped
            yield frame


def main(paths):
    out = sys.stdout.buffer
    out.write(b"time;" + b"".join(c[0].encode() + b";" for c in CHANNELS) + b"\r\n")
    rx_time = b""  # carried from file to file
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        for frame in frames(data):
            if len(frame) == 75:  # a beacon: command byte and 74 bytes
                time = rx_time[:19].translate(TIME_BLANKS)
                fields = [b"'" + time if time[:1] in (b"=", b"+", b"-", b"@") else time]
                for _, pos, fmt, convert in CHANNELS:
                    raw = struct.unpack_from(">" + fmt, frame, pos)[0]
                    fields.append(number(convert(raw) if convert else raw).encode())
                out.write(b";".join(fields) + b";\r\n")
            elif len(frame) == 9 and frame[0] == 0x09:  # milliseconds since 1970
                try:
                    ms = int.from_bytes(frame[1:], "big")
                    rx_time = str(EPOCH + datetime.timedelta(seconds=ms // 1000)).encode()
                except OverflowError:
                    pass  # past the year 9999: the time in force stays
            elif b"20" in frame:  # a text timestamp, as some modems write
                rx_time = frame[1:65]


if __name__ == "__main__":
    main(sys.argv[1:])
