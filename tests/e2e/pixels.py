"""Screenshots compared: differences, brightness, the ways a picture can be
fitted into a window, and the launcher's own picture.

Environment read here:
  TORVEL_SPLASH  launcher picture, for the pixel comparison (optional)
"""

import os

from PIL import Image, ImageChops, ImageFilter, ImageStat


def mean_abs_diff(a, b, blur=0):
    """Mean absolute per-channel difference of two same-sized images, 0..255."""
    if blur:
        a = a.filter(ImageFilter.GaussianBlur(blur))
        b = b.filter(ImageFilter.GaussianBlur(blur))
    stat = ImageStat.Stat(ImageChops.difference(a.convert("RGB"),
                                                b.convert("RGB")))
    return sum(stat.mean) / 3.0


def luminance(image):
    """Mean brightness, 0..255."""
    return ImageStat.Stat(image.convert("L")).mean[0]


# The program's error page (dark, some text and a button) stays far below
# this; the engine's light default, a white page or the light test pages are
# far above.
DARK_LUMINANCE = 64


def is_flat(image):
    """True for a single-coloured image, such as a window not yet drawn."""
    return max(ImageStat.Stat(image.convert("L")).stddev) < 1.0


def cover(picture, width, height):
    """The picture as CSS background-size: cover draws it in width x height:
    scaled to fill, aspect kept, centred, the overflow cropped."""
    scale = max(width / picture.width, height / picture.height)
    scaled = picture.resize((max(width, round(picture.width * scale)),
                             max(height, round(picture.height * scale))),
                            Image.LANCZOS)
    left = (scaled.width - width) // 2
    top = (scaled.height - height) // 2
    return scaled.crop((left, top, left + width, top + height))


def stretch(picture, width, height):
    return picture.resize((width, height), Image.LANCZOS)


def contain(picture, width, height, fill=(0, 0, 0)):
    scale = min(width / picture.width, height / picture.height)
    scaled = picture.resize((round(picture.width * scale),
                             round(picture.height * scale)), Image.LANCZOS)
    canvas = Image.new("RGB", (width, height), fill)
    canvas.paste(scaled, ((width - scaled.width) // 2,
                          (height - scaled.height) // 2))
    return canvas


def masked_diff(a, b, box, blur=2):
    """mean_abs_diff with the rectangle `box` blanked out in both images."""
    a = a.copy()
    b = b.copy()
    a.paste((0, 0, 0), box)
    b.paste((0, 0, 0), box)
    full = a.width * a.height
    hidden = (box[2] - box[0]) * (box[3] - box[1])
    # Blanked pixels are equal in both, so rescale to the visible share.
    return mean_abs_diff(a, b, blur=blur) * full / max(full - hidden, 1)


def white_bbox(image, box, threshold=215):
    """Bounding box (left, top, right, bottom; right/bottom exclusive) of
    near-white pixels inside `box`, in image coordinates, or None."""
    region = image.crop(box)
    r, g, b = region.split()
    mask = ImageChops.darker(ImageChops.darker(r, g), b).point(
        lambda v: 255 if v >= threshold else 0)
    bbox = mask.getbbox()
    if bbox is None:
        return None
    return (bbox[0] + box[0], bbox[1] + box[1],
            bbox[2] + box[0], bbox[3] + box[1])


def splash_picture(testcase):
    """The picture the launcher shows, or None when TORVEL_SPLASH does not
    say where it is (a run by hand).

    CTest names the committed file the build embeds, so its absence is no
    picture still to come but a broken checkout or build: the test fails."""
    path = os.environ.get("TORVEL_SPLASH")
    if not path:
        return None
    if not os.path.exists(path):
        testcase.fail("the launcher picture %s is missing: the build is "
                      "broken (TORVEL_SPLASH names the file it embeds)" % path)
    return Image.open(path).convert("RGB")
