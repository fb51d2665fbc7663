"""The web interface's images, each drawn from a few shapes in the colours
of palette.txt. draw_all(palette) returns {url: file bytes}; the build embeds
them (web_ui/gen_web_data.py). Coordinates are in pixels, y pointing down.
"""
import math

from make_images import (Canvas, arc, circle, encode_gif, minus, mix, polygon, rect, ring,
                         round_rect, stroke, union, vertical_gradient)


def draw_all(pal):
    out = {}
    out.update(tree_controls(pal))
    out.update(gauge(pal))
    out.update(marks(pal))
    out.update(headers(pal))
    out.update(tool_icons(pal))
    out.update(product_icons(pal))
    out["images/company_logo.png"] = logo(pal)
    return out


def gif(canvas):
    return encode_gif(canvas.width, canvas.height, [canvas.indexed()])


# GIF: the tree's expand and collapse boxes, the drop-down arrows, the busy
# indicator.

def tree_controls(p):
    out = {}
    for name, plus in (("expand", True), ("collapse", False)):
        c = Canvas(9, 9)
        c.fill(rect(0, 0, 9, 9), p["muted"], aa=False)
        c.fill(rect(1, 1, 8, 8), p["white"], aa=False)
        c.fill(rect(2, 4, 7, 5), p["text"], aa=False)
        if plus:
            c.fill(rect(4, 2, 5, 7), p["text"], aa=False)
        out["images/%s.gif" % name] = gif(c)
    for name, color in (("dropdown-arrow", p["muted"]), ("dropdown-arrow-active", p["brand"])):
        c = Canvas(9, 5)
        for row in range(5):
            c.fill(rect(row, row, 9 - row, row + 1), color, aa=False)
        out["images/%s.gif" % name] = gif(c)
    # Eight dots round a circle, the darkest one moving on by a step a frame.
    frames = []
    for step in range(8):
        c = Canvas(16, 16)
        for i in range(8):
            ang = 2 * math.pi * i / 8
            shade = ((i - step) % 8) / 7.0
            c.fill(circle(8 + 5.5 * math.cos(ang), 8 + 5.5 * math.sin(ang), 1.8),
                   mix(p["brand_dark"], p["line"], shade), aa=False)
        frames.append(c.indexed())
    out["images/indicator.gif"] = encode_gif(16, 16, frames, delay_cs=10)
    return out


# GIF: the progress gauge, a bar 14 pixels high made of a start cap, a
# stretched middle and an end cap, each empty or filled.

def gauge(p):
    out = {}
    h = 14
    for state, fill, edge in (("empty", p["brand_pale"], p["line"]), ("filled", p["brand"], p["brand_dark"])):
        for side in ("begin", "end"):
            c = Canvas(4, h)
            left = side == "begin"
            c.fill(round_rect(0 if left else -4, 0, 8 if left else 4, h, 3), edge, aa=False)
            c.fill(round_rect(1 if left else -4, 1, 8 if left else 3, h - 1, 2), fill, aa=False)
            out["images/gauge/%s-%s.gif" % (side, state)] = gif(c)
        c = Canvas(1, h)
        c.fill(rect(0, 0, 1, h), edge, aa=False)
        c.fill(rect(0, 1, 1, h - 1), fill, aa=False)
        out["images/gauge/%s.gif" % ("empty" if state == "empty" else "fill")] = gif(c)
    return out


# PNG: small marks (the tree's arrows, states, warnings).

def check(c, x, y, size, width, color):
    c.fill(stroke([(x, y + size * 0.55), (x + size * 0.38, y + size * 0.9), (x + size, y + size * 0.1)], width),
           color)


def marks(p):
    out = {}
    c = Canvas(12, 12)
    c.fill(polygon([(2, 3.5), (10, 3.5), (6, 9)]), p["muted"])
    out["images/arr_collapse.png"] = c.to_png()
    c = Canvas(12, 12)
    c.fill(polygon([(3.5, 2), (9, 6), (3.5, 10)]), p["muted"])
    out["images/arr_expand.png"] = c.to_png()

    c = Canvas(16, 16)
    c.fill(polygon([(8, 1), (15.5, 14.5), (0.5, 14.5)]), p["warning"])
    c.fill(stroke([(8, 5.5), (8, 9.5)], 2), p["white"])
    c.fill(circle(8, 12.2, 1.1), p["white"])
    out["images/att_small.png"] = c.to_png()

    c = Canvas(16, 16)
    c.fill(circle(8, 8, 7.5), p["error"])
    c.fill(stroke([(5, 5), (11, 11)], 2), p["white"])
    c.fill(stroke([(11, 5), (5, 11)], 2), p["white"])
    out["images/error.png"] = c.to_png()

    c = Canvas(16, 16)
    c.fill(circle(8, 8, 7.5), p["ok"])
    check(c, 4, 4.5, 8, 2, p["white"])
    out["images/installed.png"] = c.to_png()

    c = Canvas(16, 16)
    c.fill(ring(8, 8, 7.5, 1.5), p["ok"])
    c.fill(minus(circle(8, 8, 5), rect(0, 0, 8, 16)), p["ok"])
    out["images/mixed.png"] = c.to_png()

    c = Canvas(16, 16)
    c.fill(ring(8, 8, 7.5, 1.5), p["disabled"])
    out["images/not-installed.png"] = c.to_png()

    c = Canvas(16, 16)
    check(c, 2, 3, 12, 2.6, p["ok"])
    out["images/ok.png"] = c.to_png()
    return out


# PNG: the page headers, a band in the brand's colours with a large, faint
# motif of the page's operation at the right.

def motif_install(c, cx, cy, s, color, opacity):
    c.fill(minus(round_rect(cx - s, cy - s * 0.3, cx + s, cy + s, s * 0.12),
                 round_rect(cx - s * 0.8, cy - s * 0.1, cx + s * 0.8, cy + s * 0.8, s * 0.08)), color, opacity)
    c.fill(polygon([(cx, cy - s * 1.1), (cx + s * 0.5, cy - s * 0.45), (cx + s * 0.18, cy - s * 0.45),
                    (cx + s * 0.18, cy + s * 0.45), (cx - s * 0.18, cy + s * 0.45), (cx - s * 0.18, cy - s * 0.45),
                    (cx - s * 0.5, cy - s * 0.45)]), color, opacity)


def motif_components(c, cx, cy, s, color, opacity):
    for dx in (-1, 0):
        for dy in (-1, 0):
            if (dx, dy) != (0, 0):
                c.fill(round_rect(cx + dx * s * 1.05 + s * 0.05, cy + dy * s * 1.05 + s * 0.05,
                                  cx + dx * s * 1.05 + s * 0.95, cy + dy * s * 1.05 + s * 0.95, s * 0.12),
                       color, opacity)
    c.fill(union(rect(cx + s * 0.15, cy + s * 0.42, cx + s * 0.95, cy + s * 0.58),
                 rect(cx + s * 0.47, cy + s * 0.1, cx + s * 0.63, cy + s * 0.9)), color, opacity)


def motif_update(c, cx, cy, s, color, opacity):
    c.fill(arc(cx, cy, s, s * 0.22, 200, 340), color, opacity)
    c.fill(arc(cx, cy, s, s * 0.22, 20, 160), color, opacity)
    for ang, turn in ((340, 1), (160, 1)):
        a = math.radians(ang)
        x, y = cx + (s - s * 0.11) * math.cos(a), cy + (s - s * 0.11) * math.sin(a)
        tx, ty = -math.sin(a) * turn, math.cos(a) * turn
        nx, ny = math.cos(a), math.sin(a)
        c.fill(polygon([(x + nx * s * 0.3, y + ny * s * 0.3), (x - nx * s * 0.3, y - ny * s * 0.3),
                        (x + tx * s * 0.35, y + ty * s * 0.35)]), color, opacity)


def motif_repair(c, cx, cy, s, color, opacity):
    c.fill(stroke([(cx - s * 0.7, cy + s * 0.7), (cx + s * 0.25, cy - s * 0.25)], s * 0.28), color, opacity)
    c.fill(minus(circle(cx + s * 0.45, cy - s * 0.45, s * 0.5),
                 union(circle(cx + s * 0.45, cy - s * 0.45, s * 0.22),
                       polygon([(cx + s * 0.45, cy - s * 0.45), (cx + s * 1.2, cy - s * 1.0),
                                (cx + s * 1.0, cy - s * 1.2)]))), color, opacity)


def motif_remove(c, cx, cy, s, color, opacity, patch=False):
    if patch:
        c.fill(minus(round_rect(cx - s, cy - s * 0.55, cx + s, cy + s * 0.55, s * 0.5),
                     union(*[circle(cx + dx * s * 0.3, cy + dy * s * 0.2, s * 0.08)
                             for dx in (-1, 0, 1) for dy in (-1, 1)])), color, opacity)
    else:
        c.fill(minus(round_rect(cx - s, cy - s * 0.8, cx + s, cy + s * 0.8, s * 0.12),
                     rect(cx - s * 0.55, cy - s * 0.1, cx + s * 0.55, cy + s * 0.1)), color, opacity)


def motif_lock(c, cx, cy, s, color, opacity):
    c.fill(round_rect(cx - s * 0.75, cy - s * 0.1, cx + s * 0.75, cy + s, s * 0.12), color, opacity)
    c.fill(arc(cx, cy - s * 0.1, s * 0.55, s * 0.18, 180, 360), color, opacity)
    c.fill(rect(cx - s * 0.55, cy - s * 0.15, cx - s * 0.37, cy), color, opacity)
    c.fill(rect(cx + s * 0.37, cy - s * 0.15, cx + s * 0.55, cy), color, opacity)


def motif_rings(c, cx, cy, s, color, opacity):
    for r in (s, s * 0.65, s * 0.3):
        c.fill(ring(cx, cy, r, s * 0.12), color, opacity)


HEADERS = [
    ("header_main_bg", motif_rings),
    ("header_login_bg", motif_lock),
    ("header_install_upgrade_product_bg", motif_install),
    ("header_add_remove_components_bg", motif_components),
    ("header_update_components_bg", motif_update),
    ("header_repair_products_bg", motif_repair),
    ("header_uninstall_patch_bg", lambda c, x, y, s, col, o: motif_remove(c, x, y, s, col, o, patch=True)),
    ("header_uninstall_product_bg", motif_remove),
]


def headers(p):
    out = {}
    width, height = 760, 72
    for name, motif in HEADERS:
        c = Canvas(width, height)
        c.paint_horizontal(p["brand_dark"], p["brand"])
        c.fill(rect(0, height - 3, width, height), p["accent"], aa=False)
        motif(c, width - 70, height / 2 - 1, 24, p["white"], 0.22)
        out["images/%s.png" % name] = c.to_png()
    return out


# PNG: the operation tiles of the summary page and the state tiles.

def tile(c, color):
    c.fill(round_rect(2, 2, 46, 46, 7), vertical_gradient(2, 46, mix(color, (255, 255, 255), 0.18), color))


TOOL_ICONS = [
    ("icon_install_upgrade_product_bg", "brand", motif_install),
    ("icon_add_remove_components_bg", "brand", motif_components),
    ("icon_add_remove_components_disabled_bg", "disabled", motif_components),
    ("icon_update_components_bg", "brand", motif_update),
    ("icon_repair_product_bg", "brand", motif_repair),
    ("icon_uninstall_patch_bg", "error", lambda c, x, y, s, col, o: motif_remove(c, x, y, s, col, o, patch=True)),
    ("icon_uninstall_product_bg", "error", motif_remove),
    ("icon_updates_available_bg", "accent", motif_update),
    ("icon_default_bg", "disabled", None),
]


def tool_icons(p):
    out = {}
    for name, color, motif in TOOL_ICONS:
        c = Canvas(48, 48)
        tile(c, p[color])
        if motif is not None:
            motif(c, 24, 24.5, 11, p["white"], 1.0)
        out["images/%s.png" % name] = c.to_png()

    c = Canvas(48, 48)
    tile(c, p["ok"])
    check(c, 13, 14, 22, 4.5, p["white"])
    out["images/icon_installed_bg.png"] = c.to_png()
    c = Canvas(48, 48)
    tile(c, p["disabled"])
    c.fill(ring(24, 24, 11, 3), p["white"])
    out["images/icon_not_installed_bg.png"] = c.to_png()
    c = Canvas(48, 48)
    tile(c, p["warning"])
    c.fill(ring(24, 24, 11, 3), p["white"])
    c.fill(minus(circle(24, 24, 7), rect(0, 0, 24, 48)), p["white"])
    out["images/icon_partly_installed_bg.png"] = c.to_png()

    for name, color in (("icon_arrow", p["brand"]), ("icon_arrow_disabled_bg", p["disabled"])):
        c = Canvas(24, 24)
        c.fill(circle(12, 12, 11), color)
        c.fill(polygon([(7, 10), (12, 10), (12, 6), (18, 12), (12, 18), (12, 14), (7, 14)]), p["white"])
        out["images/%s.png" % name] = c.to_png()
    return out


# PNG: product icons (the defaults the product rows fall back on, and the
# panel and site marks).

def cube(c, ox, oy, s, top, left, right):
    c.fill(polygon([(ox, oy - s * 0.5), (ox + s, oy), (ox, oy + s * 0.5), (ox - s, oy)]), top)
    c.fill(polygon([(ox - s, oy), (ox, oy + s * 0.5), (ox, oy + s * 1.6), (ox - s, oy + s * 1.1)]), left)
    c.fill(polygon([(ox + s, oy), (ox, oy + s * 0.5), (ox, oy + s * 1.6), (ox + s, oy + s * 1.1)]), right)


def product_icons(p):
    out = {}
    for name, base in (("icon_default_product", p["brand"]), ("icon_default_product_disabled", p["disabled"])):
        c = Canvas(32, 32)
        cube(c, 16, 8, 13, mix(base, (255, 255, 255), 0.45), base, mix(base, (0, 0, 0), 0.25))
        out["images/%s.png" % name] = c.to_png()

    c = Canvas(32, 32)
    c.fill(round_rect(2, 4, 30, 28, 3), p["brand_dark"])
    c.fill(rect(4, 9, 28, 26), p["white"])
    c.fill(rect(6, 11, 13, 24), p["brand_light"])
    c.fill(rect(15, 11, 26, 16), p["brand"])
    c.fill(rect(15, 18, 26, 24), p["accent"])
    out["images/icon_panel.png"] = c.to_png()

    c = Canvas(32, 32)
    c.fill(circle(16, 16, 14), p["brand"])
    lines = union(ring(16, 16, 14, 1.6), stroke([(2, 16), (30, 16)], 1.6), stroke([(16, 2), (16, 30)], 1.6),
                  stroke([(5, 9), (27, 9)], 1.4), stroke([(5, 23), (27, 23)], 1.4))
    c.fill(lines, p["white"])
    c.fill(minus(ring(16, 16, 8, 1.6), union(rect(0, 0, 32, 2.5), rect(0, 29.5, 32, 32))), p["white"])
    out["images/icon_site.png"] = c.to_png()
    return out


# PNG: the logo, a ring in a tile and three bars in place of a word mark,
# light on the dark header band.

def logo(p):
    c = Canvas(160, 40)
    c.fill(round_rect(2, 2, 38, 38, 7), vertical_gradient(2, 38, p["white"], p["brand_light"]))
    c.fill(ring(20, 20, 11, 4), p["brand"])
    c.fill(circle(20, 20, 3), p["accent"])
    for i, length in enumerate((110, 84, 98)):
        c.fill(round_rect(48, 8 + i * 9, 48 + length, 13 + i * 9, 2.5), p["white"] if i == 0 else p["brand_light"])
    return c.to_png()
