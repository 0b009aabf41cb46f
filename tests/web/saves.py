"""Save files shaped as games write them, for the web page's tests: a
title frame with a Shift-JIS title, a 16-colour palette and one to three
icon frames, in MCS files (a directory frame, then the save's blocks)."""

FRAME = 128
BLOCK = 64 * FRAME


def _checksum(frame):
    x = 0
    for b in frame[:127]:
        x ^= b
    return x


def mcs(name, title, blocks=1, icon_frames=1, seed=1):
    """An MCS file of one save: `title` is text, stored as Shift-JIS."""
    head = bytearray(FRAME)
    head[0] = 0x51
    head[4:8] = (blocks * BLOCK).to_bytes(4, "little")
    head[8:10] = b"\xff\xff" if blocks == 1 else b"\x01\x00"
    head[10:10 + len(name)] = name.encode("ascii")
    head[127] = _checksum(head)
    data = bytearray(blocks * BLOCK)
    data[0:2] = b"SC"
    data[2] = 0x10 + icon_frames
    data[3] = blocks
    encoded = title.encode("shift_jis")[:64]
    data[4:4 + len(encoded)] = encoded
    for i in range(16):  # a palette of 16 colours, the first transparent
        r, g, b = (i * 2 + seed) % 32, (i * 5 + seed * 3) % 32, (31 - i * 2) % 32
        value = 0 if i == 0 else r | g << 5 | b << 10 | 0x8000
        data[96 + 2 * i:98 + 2 * i] = value.to_bytes(2, "little")
    for f in range(icon_frames):
        frame = bytearray(FRAME)
        for p in range(256):
            x, y = p % 16, p // 16
            colour = ((x + y + f * 3 + seed) // 2) % 16
            if abs(x - 7.5) + abs(y - 7.5) > 9:
                colour = 0
            frame[p // 2] |= colour << (4 * (p % 2))
        data[FRAME * (1 + f):FRAME * (2 + f)] = frame
    for i in range(FRAME * 4, len(data)):
        data[i] = (i * 7 + seed * 13) & 0xFF
    return bytes(head + data)


def broken_chains(image):
    """The card image with a save whose chain of blocks breaks: block 1
    starts a save of 15 blocks whose second block (2) links nowhere, and
    blocks 3 to 15 are in use by no save: no block is free."""
    card = bytearray(image)

    def put(block, state, size, link, name=b""):
        frame = bytearray(FRAME)
        frame[0] = state
        frame[4:8] = size.to_bytes(4, "little")
        frame[8:10] = link.to_bytes(2, "little")
        frame[10:10 + len(name)] = name
        frame[127] = _checksum(frame)
        card[block * FRAME:(block + 1) * FRAME] = frame

    put(1, 0x51, 15 * BLOCK, 1, b"BASLUS-00001BROKEN")
    for block in range(2, 16):
        put(block, 0x52, 0, 0xFFFF)
    return bytes(card)


# Three saves of a real-shaped card: full-width and kana titles, animated
# icons, one of two blocks.
SAMPLES = [
    ("BISLPS-00001ADVENTUR", "ＡＤＶＥＮＴＵＲＥ　ファイル１", 1, 3, 1),
    ("BESLES-01234RACING", "RACING  Season 2", 2, 1, 2),
    ("BASLUS-00067PUZZLE", "パズル　セーブ", 1, 2, 3),
]

if __name__ == "__main__":
    import os
    import sys
    folder = sys.argv[1]
    for name, title, blocks, frames, seed in SAMPLES:
        with open(os.path.join(folder, name + ".mcs"), "wb") as out:
            out.write(mcs(name, title, blocks, frames, seed))
