"""A small raster canvas and the PNG and GIF encoders that turn the web
interface's image drawings (web_ui/data/images.py) into files.

Shapes are filled with their coverage measured on a grid of sub-samples, so
edges are smooth in PNG images; GIF images have one-bit transparency, so
their drawings use aa=False and stay within a few colours. Everything is
deterministic: the same drawing gives the same bytes.
"""
import math
import struct
import zlib

SUPERSAMPLE = 4


def parse_color(text):
    """'#rrggbb' -> (r, g, b)."""
    text = text.strip()
    if len(text) != 7 or text[0] != "#":
        raise ValueError("colour %r is not #rrggbb" % text)
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def mix(a, b, t):
    """The colour t of the way from a to b."""
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


class Canvas:
    def __init__(self, width, height, background=None):
        self.width = width
        self.height = height
        # Straight (not premultiplied) colour and alpha per pixel, 0..255 and 0..1.
        self.rgb = [(0, 0, 0)] * (width * height)
        self.alpha = [0.0] * (width * height)
        if background is not None:
            self.rgb = [tuple(background)] * (width * height)
            self.alpha = [1.0] * (width * height)

    def blend(self, x, y, color, opacity):
        if opacity <= 0 or not (0 <= x < self.width and 0 <= y < self.height):
            return
        i = y * self.width + x
        a0 = self.alpha[i]
        a = opacity + a0 * (1 - opacity)
        if a <= 0:
            return
        c0 = self.rgb[i]
        self.rgb[i] = tuple(round((c * opacity + d * a0 * (1 - opacity)) / a) for c, d in zip(color, c0))
        self.alpha[i] = a

    def fill(self, shape, color, opacity=1.0, aa=True):
        """Fills shape = (inside(x, y), (x0, y0, x1, y1)) with colour; color
        may also be a function of (x, y) giving the colour there. A pixel
        whose four corners agree is taken as wholly in or out; only edge
        pixels are sampled finely (the drawings have no detail finer than a
        pixel)."""
        inside, (x0, y0, x1, y1) = shape
        n = SUPERSAMPLE if aa else 1
        offsets = [(i + 0.5) / n for i in range(n)]
        for py in range(max(0, math.floor(y0)), min(self.height, math.ceil(y1))):
            for px in range(max(0, math.floor(x0)), min(self.width, math.ceil(x1))):
                if n == 1:
                    cover = 1.0 if inside(px + 0.5, py + 0.5) else 0.0
                else:
                    corners = [inside(px + 0.01, py + 0.01), inside(px + 0.99, py + 0.01),
                               inside(px + 0.01, py + 0.99), inside(px + 0.99, py + 0.99)]
                    if all(corners) and inside(px + 0.5, py + 0.5):
                        cover = 1.0
                    elif not any(corners) and not inside(px + 0.5, py + 0.5):
                        cover = 0.0
                    else:
                        cover = sum(1 for oy in offsets for ox in offsets if inside(px + ox, py + oy)) / (n * n)
                if cover:
                    c = color(px + 0.5, py + 0.5) if callable(color) else color
                    self.blend(px, py, c, opacity * cover)

    def paint_horizontal(self, left, right):
        """Paints the whole canvas opaque, from left to right: a background."""
        row = [mix(left, right, (x + 0.5) / self.width) for x in range(self.width)]
        self.rgb = row * self.height
        self.alpha = [1.0] * (self.width * self.height)

    def to_png(self):
        rows = []
        for y in range(self.height):
            start = y * self.width
            rgb = self.rgb[start:start + self.width]
            alpha = self.alpha[start:start + self.width]
            rows.append(bytes(v for (r, g, b), a in zip(rgb, alpha) for v in (r, g, b, round(a * 255))))
        return encode_png(self.width, self.height, rows)

    def indexed(self):
        """Colours with alpha below one half are transparent (None)."""
        return [self.rgb[i] if self.alpha[i] >= 0.5 else None for i in range(self.width * self.height)]


# Shapes: (inside(x, y), bounding box).

def rect(x0, y0, x1, y1):
    return (lambda x, y: x0 <= x < x1 and y0 <= y < y1), (x0, y0, x1, y1)


def round_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside, (x0, y0, x1, y1)


def circle(cx, cy, r):
    return (lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r), (cx - r, cy - r, cx + r, cy + r)


def ring(cx, cy, r, width):
    inner = (r - width) ** 2
    return (lambda x, y: inner <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r), (cx - r, cy - r, cx + r, cy + r)


def arc(cx, cy, r, width, start_deg, end_deg):
    """Part of a ring, from start to end degrees (clockwise from the right,
    y pointing down)."""
    base, (bx0, by0, bx1, by1) = ring(cx, cy, r, width)
    span = (end_deg - start_deg) % 360

    def inside(x, y):
        if not base(x, y):
            return False
        ang = math.degrees(math.atan2(y - cy, x - cx))
        return (ang - start_deg) % 360 <= span
    return inside, (bx0, by0, bx1, by1)


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        c = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                c = not c
            j = i
        return c
    return inside, (min(xs), min(ys), max(xs), max(ys))


def stroke(points, width):
    """A polyline of the given width with round ends and joints."""
    half = width / 2.0
    segs = list(zip(points, points[1:]))

    def near(x, y):
        for (ax, ay), (bx, by) in segs:
            dx, dy = bx - ax, by - ay
            length2 = dx * dx + dy * dy
            t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
            if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= half * half:
                return True
        return False
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return near, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)


def union(*shapes):
    boxes = [s[1] for s in shapes]
    return ((lambda x, y: any(s[0](x, y) for s in shapes)),
            (min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes)))


def minus(shape, hole):
    return (lambda x, y: shape[0](x, y) and not hole[0](x, y)), shape[1]


def vertical_gradient(y0, y1, top, bottom):
    """A colour function from top at y0 to bottom at y1."""
    return lambda x, y: mix(top, bottom, min(1.0, max(0.0, (y - y0) / float(y1 - y0))))


def horizontal_gradient(x0, x1, left, right):
    return lambda x, y: mix(left, right, min(1.0, max(0.0, (x - x0) / float(x1 - x0))))


# PNG.

def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)


# Magnitude of a filtered byte taken as signed, for choosing a row's filter.
_MAGNITUDE = bytes(x if x < 128 else 256 - x for x in range(256))


def encode_png(width, height, rows, bpp=4):
    """8-bit RGBA rows to a PNG file. Each row takes whichever of the
    filters None, Sub and Up gives the smallest sum of magnitudes, the
    usual heuristic."""
    raw = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        left = bytes(bpp) + row[:-bpp]
        candidates = [
            bytes([0]) + row,
            bytes([1]) + bytes((a - b) & 0xff for a, b in zip(row, left)),
            bytes([2]) + bytes((a - b) & 0xff for a, b in zip(row, prev)),
        ]
        raw += min(candidates, key=lambda out: (sum(out[1:].translate(_MAGNITUDE)), out[0]))
        prev = row
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", ihdr) + _png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            _png_chunk(b"IEND", b""))


# GIF.

def _lzw(indices, min_code_size):
    clear = 1 << min_code_size
    eoi = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0

    def emit(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xff)
            acc >>= 8
            nbits -= 8

    def reset():
        return {bytes([i]): i for i in range(clear)}, eoi + 1, min_code_size + 1

    table, next_code, size = reset()
    emit(clear, size)
    w = b""
    for k in indices:
        wk = w + bytes([k])
        if wk in table:
            w = wk
            continue
        emit(table[w], size)
        if next_code < 4096:
            table[wk] = next_code
            # The decoder, one code behind, widens its codes when its next
            # free code reaches the current width's end.
            if next_code == (1 << size) and size < 12:
                size += 1
            next_code += 1
        else:
            emit(clear, size)
            table, next_code, size = reset()
        w = bytes([k])
    if w:
        emit(table[w], size)
    emit(eoi, size)
    if nbits:
        out.append(acc & 0xff)
    return bytes(out)


def encode_gif(width, height, frames, delay_cs=0):
    """frames: lists of pixels, each an (r, g, b) or None (transparent).
    Several frames loop for ever, delay_cs hundredths of a second apart."""
    transparent = any(p is None for f in frames for p in f)
    colors = []
    for f in frames:
        for p in f:
            if p is not None and p not in colors:
                colors.append(p)
    # Index 0 is the transparent one when there is one; its colour is unused.
    first = 1 if transparent else 0
    if len(colors) + first > 256:
        raise ValueError("a GIF image holds at most 256 colours, this one %d" % len(colors))
    bits = 1
    while (1 << bits) < max(2, len(colors) + first):
        bits += 1
    palette = [(255, 255, 255)] * first + colors
    palette += [(0, 0, 0)] * ((1 << bits) - len(palette))
    index = {c: i + first for i, c in enumerate(colors)}
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0x80 | ((bits - 1) << 4) | (bits - 1), 0, 0)
    for c in palette:
        out += bytes(c)
    if len(frames) > 1:
        out += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    min_code_size = max(2, bits)
    for f in frames:
        if transparent or len(frames) > 1:
            # Disposal 2: each frame starts from the background.
            flags = (2 << 2) | (1 if transparent else 0)
            out += struct.pack("<BBBBHBB", 0x21, 0xf9, 4, flags, delay_cs, 0, 0)
        out += struct.pack("<BHHHHB", 0x2c, 0, 0, width, height, 0)
        data = _lzw([0 if p is None else index[p] for p in f], min_code_size)
        out.append(min_code_size)
        for i in range(0, len(data), 255):
            block = data[i:i + 255]
            out.append(len(block))
            out += block
        out.append(0)
    out.append(0x3b)
    return bytes(out)
