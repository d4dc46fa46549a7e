"""Writes the front-end page the benchmark loads: a streaming catalogue with a hero picture, a
grid of poster images, about 2.8 MB of script and 0.8 MB of styles (6.3 MB with the pictures).

    /usr/bin/python3 bench/make_site.py OUT_DIR

Everything is derived from fixed seeds, so two runs write the same bytes and every contender
loads exactly the same page. The script is not dead weight: the "vendor" bundle registers a
few hundred modules whose factories all run at start-up (as a bundler's output does) and the
app script builds the poster rows from its catalogue data, so the engines parse, compile and
execute it, and lay out and decode what it makes. Nothing runs after the load event: a page
that kept animating would measure itself, not the program around it, at rest.

The page reports its load event with a beacon to /loaded; the server stamps its arrival.
"""

import json
import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter, ImageFont

ROWS = 6
PER_ROW = 14
POSTER = (342, 513)
HERO = (1920, 1080)
VENDOR_MODULES = 760
CSS_UTILITY_BLOCKS = 150
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

WORDS = ("ночь город тень море север ветер огонь звезда дорога последний тихий белый "
         "зимний код линия граница остров сигнал эхо дом мост берег свет время").split()
GENRES = ["Драма", "Триллер", "Комедия", "Фантастика", "Детектив", "Документальный",
          "Мультфильм", "Приключения"]
ROW_TITLES = ["Продолжить просмотр", "Новинки", "Популярное сейчас", "Сериалы недели",
              "Русское кино", "Для всей семьи"]


def title_for(rnd):
    n = rnd.randint(1, 3)
    return " ".join(rnd.choice(WORDS) for _ in range(n)).capitalize()


def textured(size, rnd, colours):
    """A gradient with low-frequency noise over it: compresses like a photo, not like a flat
    fill, so the files have realistic sizes."""
    w, h = size
    top, bottom = colours
    gradient = Image.linear_gradient("L").resize((w, h))
    base = Image.composite(Image.new("RGB", size, bottom), Image.new("RGB", size, top),
                           gradient)
    cells = (max(w // 6, 1), max(h // 6, 1))
    noise = Image.frombytes("RGB", cells, rnd.randbytes(cells[0] * cells[1] * 3))
    noise = noise.resize(size, Image.BICUBIC).filter(ImageFilter.GaussianBlur(1.2))
    return Image.blend(base, noise, 0.22)


def random_colour(rnd, lo=20, hi=235):
    return tuple(rnd.randint(lo, hi) for _ in range(3))


def make_poster(index, title, path):
    rnd = random.Random(1000 + index)
    image = textured(POSTER, rnd, (random_colour(rnd), random_colour(rnd, 0, 90)))
    draw = ImageDraw.Draw(image)
    for _ in range(rnd.randint(3, 7)):
        x, y = rnd.randint(-60, POSTER[0]), rnd.randint(-60, POSTER[1])
        r = rnd.randint(30, 160)
        draw.ellipse((x, y, x + r, y + r), outline=random_colour(rnd), width=rnd.randint(2, 9))
    font = ImageFont.truetype(FONT_BOLD, 34)
    draw.multiline_text((22, POSTER[1] - 150), title.replace(" ", "\n", 1), font=font,
                        fill=(250, 250, 250), spacing=6)
    image.save(path, "JPEG", quality=84, optimize=True)


def make_hero(path):
    rnd = random.Random(7)
    image = textured(HERO, rnd, ((18, 32, 64), (4, 6, 12)))
    draw = ImageDraw.Draw(image)
    for _ in range(40):
        x, y = rnd.randint(0, HERO[0]), rnd.randint(0, HERO[1])
        r = rnd.randint(40, 420)
        draw.ellipse((x, y, x + r, y + r), outline=random_colour(rnd, 40, 200),
                     width=rnd.randint(2, 14))
    # The title and tagline are the page's own text over it, as on a service's hero.
    image = image.filter(ImageFilter.GaussianBlur(2))
    image.save(path, "JPEG", quality=86, optimize=True)


def vendor_js(rnd):
    """A bundle of small modules: each factory defines helpers and computes a little at
    start-up, the way a UI library, a player and analytics code do when they initialise."""
    out = ["/* vendor bundle (generated) */\n(function (g) {\n'use strict';\n"
           "var __m = [];\nfunction __def(f) { __m.push(f); }\n"]
    for i in range(VENDOR_MODULES):
        consts = ", ".join(str(rnd.randint(1, 9999)) for _ in range(24))
        keys = ", ".join('"%s_%d": %d' % (rnd.choice(WORDS).encode("unicode_escape").decode(),
                                          j, rnd.randint(0, 999)) for j in range(12))
        helpers = []
        for h in range(rnd.randint(6, 10)):
            helpers.append(
                "  function h%d_%d(a, b) {\n"
                "    var s = 0;\n"
                "    for (var k = 0; k < a.length; k++) { s = (s * 31 + a[k] * (b | 1)) %% 1000003; }\n"
                "    if (s %% %d === 0) { return { v: s, tag: 'h%d_%d', list: a.slice(0, 3) }; }\n"
                "    return s ^ %d;\n"
                "  }\n" % (i, h, rnd.randint(3, 97), i, h, rnd.randint(1, 65535)))
        out.append(
            "__def(function (exports, require) {\n"
            "  var table = [%s];\n"
            "  var names = {%s};\n"
            "%s"
            "  var acc = 0;\n"
            "  for (var n = 0; n < 40; n++) { acc = (acc + h%d_0(table, n)) | 0; }\n"
            "  exports.id = %d;\n"
            "  exports.check = acc;\n"
            "  exports.names = Object.keys(names).sort();\n"
            "  exports.format = function (x) { return String(x).padStart(6, '0') + ':' + exports.id; };\n"
            "  exports.run = function (x) { return h%d_1(table, x); };\n"
            "});\n" % (consts, keys, "".join(helpers), i, i, i))
    out.append(
        "var cache = [];\n"
        "function require(i) { return cache[i]; }\n"
        "for (var i = 0; i < __m.length; i++) { var e = {}; __m[i](e, require); cache[i] = e; }\n"
        "g.__vendor = { modules: cache, count: cache.length };\n"
        "})(window);\n")
    return "".join(out)


def catalogue(rnd):
    """The rows on the page plus a search index of further titles, as a service's first
    payload often carries."""
    rows = []
    index = 0
    for r in range(ROWS):
        items = []
        for _ in range(PER_ROW):
            items.append({"id": index, "title": title_for(rnd), "year": rnd.randint(1968, 2025),
                          "genre": rnd.choice(GENRES), "rating": round(rnd.uniform(5.0, 9.4), 1),
                          "poster": "/img/poster-%03d.jpg" % index})
            index += 1
        rows.append({"title": ROW_TITLES[r], "items": items})
    search = [{"id": 10000 + k, "t": title_for(rnd), "y": rnd.randint(1950, 2025),
               "g": rnd.choice(GENRES), "d": " ".join(rnd.choice(WORDS) for _ in range(14))}
              for k in range(2600)]
    return rows, search


APP_JS = r"""/* app (generated data, hand-written view code) */
(function () {
  'use strict';
  var data = window.__catalogue;
  var vendor = window.__vendor;

  function card(item) {
    var a = document.createElement('a');
    a.className = 'card';
    a.href = '#title-' + item.id;
    var img = document.createElement('img');
    img.className = 'card__poster';
    img.src = item.poster;
    img.alt = item.title;
    img.width = 171;
    img.height = 256;
    var meta = document.createElement('div');
    meta.className = 'card__meta';
    meta.textContent = item.title + ' · ' + item.year + ' · ' + item.genre + ' · ' + item.rating;
    a.appendChild(img);
    a.appendChild(meta);
    return a;
  }

  function buildRows() {
    var main = document.getElementById('rows');
    var fragment = document.createDocumentFragment();
    data.rows.forEach(function (row) {
      var section = document.createElement('section');
      section.className = 'row';
      var h = document.createElement('h2');
      h.className = 'row__title';
      h.textContent = row.title;
      var track = document.createElement('div');
      track.className = 'row__track';
      row.items.forEach(function (item) { track.appendChild(card(item)); });
      section.appendChild(h);
      section.appendChild(track);
      fragment.appendChild(section);
    });
    main.appendChild(fragment);
  }

  function buildIndex() {
    // What a search box would look up: a token map over the catalogue.
    var tokens = Object.create(null);
    data.search.forEach(function (entry) {
      (entry.t + ' ' + entry.d).toLowerCase().split(' ').forEach(function (w) {
        (tokens[w] = tokens[w] || []).push(entry.id);
      });
    });
    return tokens;
  }

  buildRows();
  var tokens = buildIndex();
  var sum = 0;
  for (var i = 0; i < vendor.modules.length; i++) { sum = (sum + vendor.modules[i].run(i)) | 0; }
  document.documentElement.dataset.ready = Object.keys(tokens).length + ':' + sum;

  window.addEventListener('load', function () {
    var nav = performance.getEntriesByType('navigation')[0] || {};
    var body = JSON.stringify({
      now: performance.now(),
      responseEnd: nav.responseEnd || 0,
      domContentLoaded: nav.domContentLoadedEventEnd || 0,
      images: document.images.length,
      ua: navigator.userAgent
    });
    // After the load event has finished, so the report does not hold the event up.
    setTimeout(function () {
      if (!(navigator.sendBeacon && navigator.sendBeacon('/loaded', body))) {
        fetch('/loaded', { method: 'POST', body: body, keepalive: true });
      }
    }, 0);
  });
})();
"""


def styles(rnd):
    base = """/* styles (generated utilities, hand-written layout) */
:root { color-scheme: dark; --bg: #0b0d12; --fg: #eef1f6; --accent: #e5484d; }
* { box-sizing: border-box; }
html, body { margin: 0; background: var(--bg); color: var(--fg);
  font: 16px/1.4 "DejaVu Sans", sans-serif; }
.top { position: fixed; top: 0; left: 0; right: 0; height: 64px; display: flex; gap: 28px;
  align-items: center; padding: 0 48px; z-index: 10;
  background: linear-gradient(#000c, #0000); }
.top__logo { font-weight: 700; font-size: 26px; letter-spacing: 3px; color: var(--accent); }
.top a { color: var(--fg); text-decoration: none; opacity: .85; }
.hero { position: relative; height: 62vh; min-height: 420px; overflow: hidden; }
.hero__img { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: cover; }
.hero__fade { position: absolute; inset: 0;
  background: linear-gradient(90deg, #0b0d12ee 0%, #0b0d1200 60%),
              linear-gradient(0deg, #0b0d12 0%, #0b0d1200 40%); }
.hero__text { position: absolute; left: 48px; bottom: 64px; max-width: 560px; }
.hero__text h1 { font-size: 52px; margin: 0 0 12px; }
.hero__cta { display: inline-block; margin-top: 16px; padding: 12px 28px; border-radius: 6px;
  background: var(--accent); color: #fff; font-weight: 700; text-decoration: none; }
main { padding: 0 48px 48px; }
.row { margin-top: 28px; }
.row__title { font-size: 22px; margin: 0 0 10px; }
.row__track { display: grid; grid-auto-flow: column; grid-auto-columns: 171px; gap: 12px;
  overflow-x: auto; padding-bottom: 8px; }
.card { display: block; color: inherit; text-decoration: none; border-radius: 6px;
  overflow: hidden; background: #181c25; box-shadow: 0 4px 14px #0008; }
.card__poster { display: block; width: 171px; height: 256px; object-fit: cover; }
.card__meta { padding: 6px 8px; font-size: 12px; white-space: nowrap; overflow: hidden;
  text-overflow: ellipsis; opacity: .8; }
"""
    parts = [base]
    props = ["margin", "padding", "gap", "border-radius", "font-size", "line-height",
             "letter-spacing", "max-width", "min-height", "inset"]
    for block in range(CSS_UTILITY_BLOCKS):
        for prop in props:
            for step in range(12):
                parts.append(".u%d-%s-%d{%s:%dpx}\n" % (block, prop[:6], step, prop,
                                                         step * 4 + block % 4))
        parts.append("@media (min-width: %dpx) {\n" % (600 + block * 20))
        for step in range(24):
            parts.append("  .c%d-col-%d { grid-column: span %d; color: rgb(%d %d %d); }\n"
                         % (block, step, step % 12 + 1, rnd.randint(0, 255),
                            rnd.randint(0, 255), rnd.randint(0, 255)))
        parts.append("}\n")
        parts.append(".theme-%d .card:hover .card__meta, .theme-%d .row__title > span "
                     "{ opacity: .%d; transform: translateY(%dpx); }\n"
                     % (block, block, rnd.randint(1, 9), rnd.randint(-4, 4)))
    return "".join(parts)


INDEX_HTML = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>TORVEL</title>
<link rel="stylesheet" href="/static/app.css">
<script src="/static/vendor.js" defer></script>
<script src="/static/catalogue.js" defer></script>
<script src="/static/app.js" defer></script>
</head><body>
<header class="top"><span class="top__logo">TORVEL</span>
<a href="#films">Фильмы</a><a href="#series">Сериалы</a><a href="#kids">Детям</a><a href="#my">Моё</a>
</header>
<section class="hero"><img class="hero__img" src="/img/hero.jpg" alt="">
<div class="hero__fade"></div>
<div class="hero__text"><h1>Северный сигнал</h1>
<p>Радиостанция на краю света ловит сообщение, которого не могло быть. Новый сезон.</p>
<a class="hero__cta" href="#play">Смотреть</a></div></section>
<main id="rows"></main>
</body></html>
"""


PLAIN_HTML = """<!doctype html>
<html lang="ru"><head><meta charset="utf-8"><title>TORVEL</title>
<style>html, body { margin: 0; background: #0b0d12; color: #eef1f6; }</style>
</head><body><p>TORVEL</p>
<script>
window.addEventListener('load', function () {
  setTimeout(function () { navigator.sendBeacon('/loaded', JSON.stringify({
    now: performance.now(), images: 0, ua: navigator.userAgent })); }, 0);
});
</script></body></html>
"""


def main():
    out = Path(sys.argv[1])
    (out / "static").mkdir(parents=True, exist_ok=True)
    (out / "img").mkdir(parents=True, exist_ok=True)
    rnd = random.Random(20240601)
    rows, search = catalogue(rnd)
    (out / "index.html").write_text(INDEX_HTML, encoding="utf-8")
    # Not part of the benchmark's page: a near-empty one for bench/profile.py.
    (out / "plain.html").write_text(PLAIN_HTML, encoding="utf-8")
    (out / "static" / "vendor.js").write_text(vendor_js(random.Random(11)), encoding="utf-8")
    (out / "static" / "catalogue.js").write_text(
        "window.__catalogue = " + json.dumps({"rows": rows, "search": search},
                                             ensure_ascii=False) + ";\n", encoding="utf-8")
    (out / "static" / "app.js").write_text(APP_JS, encoding="utf-8")
    (out / "static" / "app.css").write_text(styles(random.Random(13)), encoding="utf-8")
    make_hero(out / "img" / "hero.jpg")
    for row in rows:
        for item in row["items"]:
            make_poster(item["id"], item["title"], out / "img" / ("poster-%03d.jpg" % item["id"]))


if __name__ == "__main__":
    main()
