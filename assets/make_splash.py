#!/usr/bin/python3
"""Draws the launcher's background picture, images/splash.png next to this script.

Run with Debian's /usr/bin/python3 (Pillow comes from python3-pil); nothing else is needed.
The output is reproducible: every random choice comes from one seeded generator.

What the launcher asks of the picture:
  * it is scaled to cover the window and cropped, so everything that matters sits near the
    centre, and the edges stay dark so the window's own light background never seems to show;
  * a white "Смотреть сейчас" button is drawn over the bottom centre, so the bottom quarter
    stays dark and calm and holds no near-white pixel at all (tests look for the label there);
  * it is shown on 4K screens, so it is drawn at full size with anti-aliased edges, and the
    large gradients are composed in floating point and ordered-dithered down to 8 bits. That
    keeps the dark blues free of banding and, unlike random noise, still compresses well.
"""

import math
import os
import random

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont, ImageMath

W, H = 3840, 2160
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images", "splash.png")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# Where the glowing horizon runs; the floating screens converge on its centre.
HORIZON_Y = 1250
VANISH_X = W // 2

rng = random.Random(0x70EE1)


# ---------------------------------------------------------------------------------------------
# The picture is three float planes (0..255 scale) until the very end. Every full-size float
# operation costs tens of milliseconds, so layers work only on the box they actually light.


def smoothstep(e0, e1, x):
    t = min(1.0, max(0.0, (x - e0) / (e1 - e0)))
    return t * t * (3.0 - 2.0 * t)


def lerp(a, b, t):
    return a + (b - a) * t


def float_image(values, size):
    img = Image.new("F", size)
    img.putdata(values)
    return img


def clip_box(box):
    x0, y0, x1, y1 = box
    x1, y1 = int(math.ceil(x1)), int(math.ceil(y1))
    return (max(0, int(x0)), max(0, int(y0)), min(W, x1), min(H, y1))


def scaled(img, k, offset=0.0):
    """k * img + offset. point() does it in one pass; ImageMath would build constant images."""
    return img.point(lambda v: v * k + offset)


def separable(box, fx, fy):
    """A box-sized field equal to fx(x) * fy(y): exact, and no per-pixel Python work."""
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    horiz = float_image([fx(x0 + i + 0.5) for i in range(w)], (w, 1)).resize((w, h), Image.NEAREST)
    vert = float_image([fy(y0 + j + 0.5) for j in range(h)], (1, h)).resize((w, h), Image.NEAREST)
    return ImageMath.eval("a * b", a=horiz, b=vert)


def coarse_field(fn, step, box=(0, 0, W, H)):
    """fn(x, y) sampled on a 1/step grid over box; for fields that change slowly."""
    x0, y0, x1, y1 = box
    w, h = -(-(x1 - x0) // step), -(-(y1 - y0) // step)  # round up: cover the whole box
    values = [fn(x0 + (i + 0.5) * step, y0 + (j + 0.5) * step) for j in range(h) for i in range(w)]
    return float_image(values, (w, h))


def unit_region(mask, box, origin=(0, 0), step=1):
    """The part of a mask under a full-size box, upscaled as needed, as 0..1 floats.

    Soft glows are made at 1/step of full size, and a mask may cover only part of the
    canvas, starting at `origin`. 8-bit masks are divided by 255; float ones are kept.
    """
    x0, y0, x1, y1 = box
    src = tuple((v - o) / step for v, o in zip(box, origin * 2))
    f = mask.convert("F") if mask.mode != "F" else mask
    if step == 1:
        f = f.crop(tuple(int(v) for v in src))
    else:
        f = f.resize((x1 - x0, y1 - y0), Image.BICUBIC, box=src)
    return scaled(f, 1 / 255.0) if mask.mode == "L" else f


def extent(mask, step=1, pad=0):
    """Full-size box around a mask's non-zero pixels (mask made at 1/step of full size)."""
    bbox = mask.getbbox()
    if bbox is None:
        return None
    x0, y0, x1, y1 = (v * step for v in bbox)
    return clip_box((x0 - pad, y0 - pad, x1 + pad, y1 + pad))


def screen(canvas, box, lights):
    """Adds light the way it adds on film: bright areas saturate instead of clipping.

    `lights` are box-sized float planes already tinted, one per channel, 0..255 scale.
    """
    for i, light in enumerate(lights):
        base = canvas[i].crop(box)
        room = scaled(base, -1 / 255.0, 1.0)
        canvas[i].paste(ImageMath.eval("a + l * r", a=base, l=light, r=room), box[:2])


def tinted(mask, colour, amount=1.0):
    return [scaled(mask, c * amount) for c in colour]


def over(canvas, box, alpha, colours):
    """Paints colours (numbers or box-sized float planes) over the picture with 0..1 alpha."""
    for i, c in enumerate(colours):
        base = canvas[i].crop(box)
        if not isinstance(c, Image.Image):
            c = Image.new("F", base.size, float(c))
        canvas[i].paste(ImageMath.eval("a + (c - a) * m", a=base, m=alpha, c=c), box[:2])


def gradient_stops(stops, t):
    """Colour at t along (position, (r, g, b)) stops, eased between neighbours."""
    if t <= stops[0][0]:
        return stops[0][1]
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            k = smoothstep(p0, p1, t)
            return tuple(lerp(a, b, k) for a, b in zip(c0, c1))
    return stops[-1][1]


def supersampled_mask(size, draw_fn, factor=4):
    """Pillow's polygons are not anti-aliased, so shapes are drawn large and averaged down."""
    big = Image.new("L", (size[0] * factor, size[1] * factor), 0)
    draw_fn(ImageDraw.Draw(big), factor)
    return big.reduce(factor)


def solve(a, b):
    """Gauss-Jordan elimination for the 8x8 system behind a perspective mapping."""
    n = len(b)
    m = [r[:] + [v] for r, v in zip(a, b)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(n):
            if r != col:
                k = m[r][col] / m[col][col]
                m[r] = [x - k * y for x, y in zip(m[r], m[col])]
    return [m[i][n] / m[i][i] for i in range(n)]


def perspective_coeffs(dst, src):
    """Coefficients for Image.transform(PERSPECTIVE), which maps output points back to input."""
    a, b = [], []
    for (x, y), (u, v) in zip(dst, src):
        a.append([x, y, 1, 0, 0, 0, -x * u, -y * u])
        b.append(u)
        a.append([0, 0, 0, x, y, 1, -x * v, -y * v])
        b.append(v)
    return solve(a, b)


# ---------------------------------------------------------------------------------------------
# Backdrop: a night sky deepening to violet at the horizon, above a dark glossy floor.

SKY = [
    (0.00, (4, 5, 18)),
    (0.28, (10, 11, 40)),
    (0.48, (24, 18, 74)),
    (HORIZON_Y / H, (62, 34, 118)),
]
FLOOR = [
    (HORIZON_Y / H, (30, 18, 66)),
    (0.66, (17, 12, 44)),
    (0.80, (9, 8, 28)),
    (1.00, (4, 4, 13)),
]


def backdrop():
    rows = [gradient_stops(SKY if y < HORIZON_Y else FLOOR, (y + 0.5) / H) for y in range(H)]
    return [
        float_image([c[i] for c in rows], (1, H)).resize((W, H), Image.NEAREST) for i in range(3)
    ]


def glow(canvas, cx, cy, sx, sy_up, sy_down, colour, amount):
    """A soft elliptical Gaussian of light, allowed a different spread above and below."""
    box = clip_box((cx - 3 * sx, cy - 3 * sy_up, cx + 3 * sx, cy + 3 * sy_down))

    def vertical(y):
        d = y - cy
        return math.exp(-((d / (sy_up if d < 0 else sy_down)) ** 2))

    field = separable(box, lambda x: math.exp(-(((x - cx) / sx) ** 2)), vertical)
    screen(canvas, box, tinted(field, colour, amount))


def horizon(canvas):
    glow(canvas, VANISH_X, HORIZON_Y, 1500, 420, 120, (120, 50, 190), 0.55)
    glow(canvas, VANISH_X, HORIZON_Y, 700, 170, 60, (230, 90, 210), 0.55)
    glow(canvas, VANISH_X, HORIZON_Y, 260, 60, 26, (255, 170, 235), 0.75)
    # The horizon itself: a hairline of light fading out toward the sides.
    glow(canvas, VANISH_X, HORIZON_Y, 1100, 4.5, 4.5, (255, 200, 245), 0.9)
    glow(canvas, VANISH_X, HORIZON_Y, 1500, 3.0, 3.0, (170, 140, 255), 0.5)
    # Its reflection on the floor: narrow and long, as on a wet street or a polished stage.
    glow(canvas, VANISH_X, HORIZON_Y + 6, 420, 1, 190, (160, 70, 200), 0.35)


def light_rays(canvas):
    # The angular profile is a sum of narrow random lobes, read through a lookup table so the
    # per-pixel work is one atan2 and one hypot on a quarter-size grid.
    n = 4096
    lobes = [
        (rng.uniform(0.06, 0.94) * math.pi, rng.uniform(0.004, 0.022), rng.uniform(0.25, 1.0))
        for _ in range(46)
    ]
    table = []
    for i in range(n):
        a = (i + 0.5) / n * math.pi
        v = sum(p * math.exp(-(((a - c) / w) ** 2)) for c, w, p in lobes)
        # Rays close to the horizon would wash over the floating screens; let them die out.
        table.append(v * smoothstep(0.10, 0.45, a) * smoothstep(0.10, 0.45, math.pi - a))
    peak = max(table)
    table = [v / peak for v in table]

    sx, sy = VANISH_X, HORIZON_Y - 10

    def intensity(x, y):
        dx, dy = x - sx, sy - y
        if dy <= 0:
            return 0.0
        r = math.hypot(dx, dy)
        v = table[min(n - 1, int(math.atan2(dy, dx) / math.pi * n))]
        near = 1.0 - math.exp(-((r / 240.0) ** 2))  # the source itself is the horizon glow
        return v * near * math.exp(-r / 1000.0) * smoothstep(0, 60, dy)

    step = 4
    box = (0, 0, W, HORIZON_Y)
    rays = unit_region(coarse_field(intensity, step, box), box, step=step)
    screen(canvas, box, tinted(rays, (150, 140, 255), 0.42))


# ---------------------------------------------------------------------------------------------
# Floating screens: two walls of glassy panels receding toward the horizon's centre, each
# showing a hazy made-up scene, with faint reflections on the floor.

PANEL_TINTS = [
    ((70, 130, 255), (170, 80, 235)),
    ((255, 150, 90), (190, 50, 110)),
    ((40, 210, 230), (40, 80, 200)),
    ((250, 100, 150), (110, 50, 200)),
    ((255, 200, 110), (230, 90, 70)),
    ((80, 230, 190), (40, 110, 200)),
    ((160, 110, 255), (60, 190, 255)),
    ((255, 120, 120), (120, 40, 160)),
    ((120, 200, 255), (230, 120, 200)),
    ((255, 170, 60), (120, 50, 170)),
]

# Panel geometry, in pixels at depth 1: top and bottom edges above/below eye level, the floor
# they float over and their distance from the centre line. A point at depth z is drawn at
# 1/z of that offset from the vanishing point.
PANEL_TOP, PANEL_BOTTOM, FLOOR_DEPTH, WALL_OFFSET = 760.0, 240.0, 300.0, 1880.0
TEX_W, TEX_H = 1280, 720
# The imagined camera's focal length in pixels (about a 70 degree view across the width);
# it fixes how long a panel must be in depth to look 16:9 rather than squashed.
FOCAL = 2700.0
PANEL_LENGTH = (TEX_W / TEX_H) * (PANEL_TOP + PANEL_BOTTOM) / FOCAL
PANEL_GAP = 0.24


def silhouette(w, h, base, amplitude, octaves):
    """A ridge line built from a few random sines, closed along the bottom edge."""
    waves = [
        (rng.uniform(1.0, 2.5) * k, rng.uniform(0, 2 * math.pi), amplitude / k)
        for k in (1, 2, 4, 8)[:octaves]
    ]
    pts = []
    for i in range(65):
        u = i / 64
        y = base + sum(a * math.sin(2 * math.pi * f * u + p) for f, p, a in waves)
        pts.append((u * w, y * h))
    return pts + [(w, h), (0, h)]


def skyline(w, h, base):
    pts = [(0, h)]
    x = 0.0
    while x < w:
        bw = rng.uniform(0.03, 0.09) * w
        top = (base - rng.uniform(0.0, 0.22)) * h
        pts += [(x, top), (x + bw, top)]
        x += bw
    return pts + [(w, h)]


def panel_scene(tint_a, tint_b, w, h):
    """The picture on one screen: a dusk sky, a low sun or moon, layered silhouettes."""
    small_w, small_h = 64, 36
    sun_x, sun_y = rng.uniform(0.25, 0.75), rng.uniform(0.25, 0.5)
    pixels = []
    for j in range(small_h):
        for i in range(small_w):
            u, v = i / (small_w - 1), j / (small_h - 1)
            t = smoothstep(0.0, 1.0, 0.55 * u + 0.45 * v)
            c = [lerp(a, b, t) for a, b in zip(tint_a, tint_b)]
            halo = math.exp(-(((u - sun_x) / 0.3) ** 2 + ((v - sun_y) / 0.35) ** 2))
            shade = 0.42 + 0.5 * halo
            pixels.append(tuple(int(max(0, min(255, x * shade + 50 * halo))) for x in c))
    scene = Image.new("RGB", (small_w, small_h))
    scene.putdata(pixels)
    scene = scene.resize((w, h), Image.BICUBIC)

    d = ImageDraw.Draw(scene)
    r = rng.uniform(0.06, 0.1) * h
    sun = tuple(int(lerp(255, c, 0.25)) for c in tint_a)
    d.ellipse((sun_x * w - r, sun_y * h - r, sun_x * w + r, sun_y * h + r), fill=sun)

    far = tuple(int(c * 0.42) for c in tint_b)
    near = tuple(int(c * 0.16) for c in tint_b)
    if rng.random() < 0.35:
        d.polygon(skyline(w, h, 0.62), fill=far)
    else:
        d.polygon(silhouette(w, h, 0.6, 0.06, 3), fill=far)
    d.polygon(silhouette(w, h, 0.78, 0.05, 2), fill=near)
    # Seen through haze and glass: a little blur keeps the screens from competing with the
    # wordmark for attention.
    return scene.filter(ImageFilter.GaussianBlur(h / 260))


def panel_texture(tint_a, tint_b):
    """One screen, face-on: the scene behind glass, a bright rim and rounded corners."""
    s = 2
    w, h = TEX_W * s, TEX_H * s
    radius, rim, margin = 44 * s, 6 * s, 24 * s

    body = Image.new("L", (w, h), 0)
    ImageDraw.Draw(body).rounded_rectangle(
        (margin, margin, w - margin, h - margin), radius, fill=255
    )
    inner = Image.new("L", (w, h), 0)
    ImageDraw.Draw(inner).rounded_rectangle(
        (margin + rim, margin + rim, w - margin - rim, h - margin - rim), radius - rim, fill=255
    )
    edge = ImageChops.subtract(body, inner)

    picture = panel_scene(tint_a, tint_b, w, h)
    sheen = Image.new("L", (w, h), 0)
    ImageDraw.Draw(sheen).polygon(
        [(w * 0.52, 0), (w * 0.70, 0), (w * 0.46, h), (w * 0.28, h)], fill=34
    )
    sheen = sheen.filter(ImageFilter.GaussianBlur(h / 40))
    picture = ImageChops.add(picture, Image.merge("RGB", (sheen, sheen, sheen)))

    rim_colour = tuple(int(lerp(255, c, 0.35)) for c in tint_a)
    # Transparent pixels carry the rim colour too, so resampling never pulls in a dark fringe.
    tex = Image.new("RGB", (w, h), rim_colour)
    tex.paste(picture, (0, 0), inner)
    # Glass: the picture is only partly opaque so the sky glows through; the rim is brighter.
    alpha = ImageChops.add(
        inner.point(lambda p: p * 195 // 255), edge.point(lambda p: p * 190 // 255)
    )
    tex.putalpha(alpha)
    return tex.resize((TEX_W, TEX_H), Image.LANCZOS)


def reflection_texture(tex):
    """The same screen upside down, fading out quickly away from its bottom edge."""
    flipped = tex.transpose(Image.FLIP_TOP_BOTTOM)
    fade = Image.new("L", (1, TEX_H))
    fade.putdata(
        [
            int(255 * 0.22 * (1.0 - smoothstep(0.0, 0.55, (j + 0.5) / TEX_H)) ** 1.5)
            for j in range(TEX_H)
        ]
    )
    flipped.putalpha(ImageChops.multiply(flipped.getchannel("A"), fade.resize(tex.size)))
    return flipped


def wall_quads(side, top, bottom):
    """Panel outlines on one wall, nearest first, as (corners, depth) in full-size pixels.

    Corners run near-top, far-top, far-bottom, near-bottom; `top` and `bottom` are heights
    above eye level at depth 1 (negative below it).
    """
    quads = []
    z = 1.06
    for _ in range(5):
        z_near, z_far = z, z + PANEL_LENGTH
        corners = []
        for zz, height in ((z_near, top), (z_far, top), (z_far, bottom), (z_near, bottom)):
            offset = WALL_OFFSET / zz
            corners.append((VANISH_X + side * offset, HORIZON_Y - height / zz))
        quads.append((corners, z_near))
        z = z_far + PANEL_GAP
    return quads


def warp_onto(layer, tex, corners, side, opacity):
    """Maps a face-on texture onto a quad of the layer, anti-aliased by 2x supersampling."""
    tw, th = tex.size
    xs, ys = [p[0] for p in corners], [p[1] for p in corners]
    x0, y0 = int(math.floor(min(xs))) - 2, int(math.floor(min(ys))) - 2
    x1, y1 = int(math.ceil(max(xs))) + 2, int(math.ceil(max(ys))) + 2
    ss = 2  # transform() has no area filter, so render large and average down
    dst = [((x - x0) * ss, (y - y0) * ss) for x, y in corners]
    if side > 0:
        src = [(tw, 0), (0, 0), (0, th), (tw, th)]
    else:
        src = [(0, 0), (tw, 0), (tw, th), (0, th)]
    coeffs = perspective_coeffs(dst, src)
    warped = tex.transform(
        ((x1 - x0) * ss, (y1 - y0) * ss), Image.PERSPECTIVE, coeffs, Image.BICUBIC
    ).reduce(ss)
    warped.putalpha(warped.getchannel("A").point(lambda p: int(p * opacity + 0.5)))
    # alpha_composite() refuses destinations that hang off the canvas, so clip by hand.
    cx0, cy0 = max(0, -x0), max(0, -y0)
    cx1, cy1 = min(warped.width, W - x0), min(warped.height, H - y0)
    if cx1 > cx0 and cy1 > cy0:
        layer.alpha_composite(warped.crop((cx0, cy0, cx1, cy1)), (x0 + cx0, y0 + cy0))


def panels(canvas):
    layer = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    tints = PANEL_TINTS[:]
    rng.shuffle(tints)
    mirror_top = -2 * FLOOR_DEPTH + PANEL_BOTTOM
    mirror_bottom = -2 * FLOOR_DEPTH - PANEL_TOP
    k = 0
    for side in (-1, 1):
        screens = wall_quads(side, PANEL_TOP, -PANEL_BOTTOM)
        mirrored = wall_quads(side, mirror_top, mirror_bottom)
        # Far panels first so nearer ones are painted over them.
        for (corners, depth), (mirror, _) in reversed(list(zip(screens, mirrored))):
            tex = panel_texture(*tints[k % len(tints)])
            k += 1
            haze = 0.95 * math.exp(-(depth - 1.0) * 0.22)
            warp_onto(layer, reflection_texture(tex), mirror, side, haze)
            warp_onto(layer, tex, corners, side, haze)

    box = extent(layer.getchannel("A"))
    layer = layer.crop(box)
    r, g, b, a = (ch.convert("F") for ch in layer.split())
    over(canvas, box, scaled(a, 1 / 255.0), [r, g, b])


# ---------------------------------------------------------------------------------------------
# Bokeh and dust: out-of-focus lights through the sky, and motes caught in the rays.

BOKEH_COLOURS = [
    ((90, 170, 255), 5),
    ((200, 110, 255), 4),
    ((255, 110, 190), 3),
    ((255, 185, 110), 2),
    ((120, 230, 255), 3),
]


def bokeh(canvas, keep_out):
    # Additive discs on a half-size canvas; they are soft, so full size would add nothing.
    s = 2
    layer = Image.new("RGB", (W // s, H // s), (0, 0, 0))
    palette = [c for c, weight in BOKEH_COLOURS for _ in range(weight)]
    placed = tries = 0
    while placed < 80 and tries < 5000:
        tries += 1
        r = math.exp(rng.uniform(math.log(9), math.log(70)))
        x = rng.uniform(0, W)
        # Mostly in the upper sky, thinning out toward the horizon and the top edge.
        y = rng.triangular(80, HORIZON_Y + 100, 420)
        if any(kx0 - r < x < kx1 + r and ky0 - r < y < ky1 + r for kx0, ky0, kx1, ky1 in keep_out):
            continue
        colour = rng.choice(palette)
        # Large discs are fainter, as a defocused light spreads the same energy wider.
        level = rng.uniform(0.16, 0.42) * (20.0 / r) ** 0.5
        level *= 0.35 + 0.65 * smoothstep(HORIZON_Y + 150, 250, y)
        draw_bokeh(layer, x / s, y / s, r / s, colour, min(level, 0.5))
        placed += 1

    box = extent(layer, s, pad=4)
    # Converted to float first, so the planes keep their 0..255 light levels.
    screen(canvas, box, [unit_region(p.convert("F"), box, step=s) for p in layer.split()])


def draw_bokeh(layer, cx, cy, r, colour, level):
    f = 4
    pad = int(r * 0.3) + 3
    size = int(2 * (r + pad)) + 1
    ox, oy = int(cx - size / 2), int(cy - size / 2)
    c = (cx - ox) * f, (cy - oy) * f

    def disc(d, _):
        # A real lens renders a defocused light as a flat disc with a slightly brighter rim.
        rr = r * f
        d.ellipse((c[0] - rr, c[1] - rr, c[0] + rr, c[1] + rr), fill=200)
        ri = rr * 0.9
        d.ellipse((c[0] - ri, c[1] - ri, c[0] + ri, c[1] + ri), fill=160)

    mask = supersampled_mask((size, size), disc, f)
    mask = mask.filter(ImageFilter.GaussianBlur(max(0.6, r * 0.07)))
    tint = Image.new("RGB", (size, size), tuple(int(v * level * 255 / 200) for v in colour))
    spot = ImageChops.multiply(tint, Image.merge("RGB", (mask, mask, mask)))
    box = (ox, oy, ox + size, oy + size)
    layer.paste(ImageChops.add(layer.crop(box), spot), box)


def dust(canvas):
    mask = Image.new("L", (W, H), 0)
    d = ImageDraw.Draw(mask)
    for _ in range(260):
        a = rng.uniform(0.18, 0.82) * math.pi
        dist = 300 + rng.expovariate(1 / 520.0)
        x = VANISH_X + math.cos(a) * dist * 1.3
        y = HORIZON_Y - math.sin(a) * dist
        if not (0 < x < W and 0 < y < HORIZON_Y - 40):
            continue
        r = rng.uniform(1.2, 3.2)
        v = int(rng.uniform(60, 200) * math.exp(-dist / 1400.0))
        d.ellipse((x - r, y - r, x + r, y + r), fill=v)
    mask = mask.filter(ImageFilter.GaussianBlur(1.1))
    box = extent(mask, pad=2)
    screen(canvas, box, tinted(unit_region(mask, box), (210, 200, 255)))


# ---------------------------------------------------------------------------------------------
# The play mark floating above the horizon, and the wordmark.


def rounded_triangle(points, radius, steps=24):
    """Outline of the triangle grown by `radius` (its Minkowski sum with a disc)."""
    def normal_angle(ax, ay, bx, by):
        # Outward normal for points ordered clockwise on screen (y pointing down).
        dx, dy = bx - ax, by - ay
        return math.atan2(-dx, dy)

    out = []
    for i, (cx, cy) in enumerate(points):
        px, py = points[i - 1]
        nx, ny = points[(i + 1) % len(points)]
        a0 = normal_angle(px, py, cx, cy)
        a1 = normal_angle(cx, cy, nx, ny)
        while a1 < a0:
            a1 += 2 * math.pi
        for k in range(steps + 1):
            a = lerp(a0, a1, k / steps)
            out.append((cx + radius * math.cos(a), cy + radius * math.sin(a)))
    return out


def play_mark(canvas, centre, height):
    cx, cy = centre
    core = height * 0.62
    width = core * math.sqrt(3) / 2
    left = cx - width / 3  # the centroid, not the bounding box, sits on the centre line
    tri = [(left, cy - core / 2), (left + width, cy), (left, cy + core / 2)]
    outer_r, stroke = height * 0.19, height * 0.05

    box = clip_box((cx - height, cy - height, cx + height, cy + height))
    size = (box[2] - box[0], box[3] - box[1])

    def shape(r):
        def draw(d, f):
            pts = [((x - box[0]) * f, (y - box[1]) * f) for x, y in rounded_triangle(tri, r)]
            d.polygon(pts, fill=255)

        return supersampled_mask(size, draw, 4)

    outer = shape(outer_r)
    ring = ImageChops.subtract(outer, shape(outer_r - stroke))

    # A halo behind it, so it reads as the source of the horizon's light.
    halo_box = clip_box((cx - 3 * height, cy - 3 * height, cx + 3 * height, cy + 3 * height))
    halo = Image.new("L", (halo_box[2] - halo_box[0], halo_box[3] - halo_box[1]), 0)
    halo.paste(outer, (box[0] - halo_box[0], box[1] - halo_box[1]))
    wide = unit_region(
        halo.reduce(4).filter(ImageFilter.GaussianBlur(40)), halo_box, halo_box[:2], step=4
    )
    screen(canvas, halo_box, tinted(wide, (150, 80, 255), 0.55))
    tight = unit_region(ring.filter(ImageFilter.GaussianBlur(28)), box, box[:2])
    screen(canvas, box, tinted(tight, (190, 120, 255), 0.9))

    # Faint glass inside, then the rim shaded from cool cyan to warm magenta.
    over(canvas, box, scaled(unit_region(outer, box, box[:2]), 0.10), (200, 190, 255))
    shade = separable(
        box, lambda x: smoothstep(box[0] + size[0] * 0.3, box[2] - size[0] * 0.25, x), lambda y: 1.0
    )
    rim = [scaled(shade, b - a, a) for a, b in zip((150, 225, 255), (250, 150, 255))]
    over(canvas, box, unit_region(ring, box, box[:2]), rim)

    # Its reflection in the glossy floor: mirrored about the horizon, soft and quickly fading.
    top = 2 * HORIZON_Y - box[3]
    mirror_box = clip_box((box[0], HORIZON_Y, box[2], min(top + size[1], HORIZON_Y + 420)))
    mirrored = ring.transpose(Image.FLIP_TOP_BOTTOM).filter(ImageFilter.GaussianBlur(9))

    def falloff(y):
        return 0.55 * smoothstep(HORIZON_Y, HORIZON_Y + 30, y) * math.exp(-(y - HORIZON_Y) / 85)

    fade = separable(mirror_box, lambda x: 1.0, falloff)
    soft = ImageMath.eval("a * b", a=unit_region(mirrored, mirror_box, (box[0], top)), b=fade)
    screen(canvas, mirror_box, [ImageMath.eval("a * b", a=soft, b=c) for c in rim])


def wordmark(canvas, text, size, tracking, baseline):
    font = ImageFont.truetype(FONT, size)
    advances = [font.getlength(ch) for ch in text]
    total = sum(advances) + tracking * (len(text) - 1)
    # The last advance ends in side bearing; without it the word centres optically.
    right_bearing = advances[-1] - font.getbbox(text[-1], anchor="ls")[2]
    x = (W - (total - right_bearing)) / 2

    mask = Image.new("L", (W, H), 0)
    d = ImageDraw.Draw(mask)
    for ch, adv in zip(text, advances):
        d.text((x, baseline), ch, font=font, fill=255, anchor="ls")
        x += adv + tracking

    top = baseline + font.getbbox("T", anchor="ls")[1]  # the bbox top is negative: above

    # A wide faint violet bloom, then a tighter one that lifts the letters off the sky.
    blooms = ((120, 4, (110, 80, 255), 0.75), (22, 2, (170, 150, 255), 0.55))
    for radius, step, colour, amount in blooms:
        small = mask.reduce(step).filter(ImageFilter.GaussianBlur(radius / step))
        box = extent(small, step, pad=step * 2)
        screen(canvas, box, tinted(unit_region(small, box, step=step), colour, amount))

    # White at the cap line, cooling to pale lavender at the baseline.
    box = extent(mask, pad=2)
    ramp = separable(box, lambda x: 1.0, lambda y: smoothstep(top, baseline + 10, y))
    fill = [scaled(ramp, b - a, a) for a, b in zip((255, 255, 255), (206, 198, 250))]
    over(canvas, box, unit_region(mask, box), fill)
    return top, baseline


def underline(canvas, y, half_width):
    """A thin rule under the wordmark, brightest in the middle."""
    box = clip_box((VANISH_X - 2 * half_width, y - 12, VANISH_X + 2 * half_width, y + 12))
    line = separable(
        box,
        lambda x: math.exp(-(((x - VANISH_X) / half_width) ** 4)),
        lambda yy: math.exp(-(((yy - y) / 2.2) ** 2)),
    )
    screen(canvas, box, tinted(line, (200, 170, 255), 0.85))


# ---------------------------------------------------------------------------------------------
# Finishing: darken the frame's rim and the button's band, then dither down to 8 bits.


def vignette(canvas):
    def factor(x, y):
        u = (x - W / 2) / (W / 2)
        v = (y - H * 0.45) / (H / 2)
        d = math.sqrt(u * u * 0.85 + v * v)
        f = 1.0 - 0.62 * smoothstep(0.55, 1.45, d)
        # Under the button: a calm, dark floor, a touch darker still in the middle.
        band = smoothstep(H * 0.66, H * 0.86, y)
        centre = math.exp(-((u / 0.5) ** 2))
        return f * (1.0 - band * (0.30 + 0.25 * centre))

    f = unit_region(coarse_field(factor, 8), (0, 0, W, H), step=8)
    for i in range(3):
        canvas[i] = ImageMath.eval("a * f", a=canvas[i], f=f)


def bayer(n):
    m = [[0]]
    while len(m) < n:
        k = len(m)
        m = [
            [4 * m[i % k][j % k] + (0, 2, 3, 1)[(i // k) * 2 + (j // k)] for j in range(2 * k)]
            for i in range(2 * k)
        ]
    return m


def quantise(canvas):
    """Ordered dither: the float picture plus a fixed sub-level threshold pattern, truncated.

    Float-to-8-bit conversion truncates, so thresholds in (0, 1) make it round on average
    while spreading each fractional level over a fine, regular pattern.
    """
    m = bayer(8)
    strip = float_image([(m[j][i % 8] + 0.5) / 64.0 for j in range(8) for i in range(W)], (W, 8))
    thresholds = Image.new("F", (W, H))
    for y in range(0, H, 8):
        thresholds.paste(strip, (0, y))
    planes = [ImageMath.eval("a + t", a=ch, t=thresholds).convert("L") for ch in canvas]
    return Image.merge("RGB", planes)


def main():
    canvas = backdrop()
    horizon(canvas)
    light_rays(canvas)
    wordmark_box = (700, 240, W - 700, 820)
    mark_box = (VANISH_X - 420, 820, VANISH_X + 420, HORIZON_Y + 60)
    bokeh(canvas, [wordmark_box, mark_box])
    dust(canvas)
    panels(canvas)
    play_mark(canvas, (VANISH_X, 1035), 330)
    _, baseline = wordmark(canvas, "TORVEL", 310, 72, 690)
    underline(canvas, baseline + 78, 520)
    vignette(canvas)

    picture = quantise(canvas)
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    picture.save(OUT, optimize=True)


if __name__ == "__main__":
    main()
