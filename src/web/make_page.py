#!/usr/bin/env python3
"""make_page.py --template moxu.html.in --out OUT --program moxu.js
                --script moxu_output.js moxu_page.js --facts facts.json --poster poster.png
                --icon icon-32.png [--single moxu_data.dat] [--url URL]

Writes the demo's page OUT from the template, filling in the build's facts
(make_facts.py), the description, the head's links and the scripts:

  without --single  index.html for a web server: the program (moxu.js, with
                    moxu.wasm beside it), the page's scripts
                    (moxu_output.js, moxu_page.js),
                    moxu_data.dat, the poster, the icons, the web app
                    manifest and the service worker (sw.js) by name from
                    beside the page; the preview card's tags (og:*,
                    twitter:card) name the poster.  With --url (the page's
                    own address, ending in /) the card's image and the page
                    are absolute (og:image, og:url, <link rel="canonical">):
                    preview robots read no relative og:image;
  with --single     the single file: the program (built with its wasm
                    inside), the page's scripts, the datafile (base64), the
                    poster and the icon (data: URLs) in the page itself,
                    which then needs nothing else, no worker and no
                    manifest, and plays from file://.
"""
import argparse
import base64
import html
import json
import os
import struct

TITLE = "MOXU vs WORLD"


def inline_script(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # A script element ends at the first "</script", whatever the script says.
    return "<script>\n" + text.replace("</script", "<\\/script") + "\n</script>"


def data_url(path, kind):
    with open(path, "rb") as f:
        return "data:%s;base64,%s" % (kind, base64.b64encode(f.read()).decode("ascii"))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("template", "out", "program", "facts", "poster", "icon"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--script", nargs="+", required=True)
    p.add_argument("--single", metavar="DATAFILE")
    p.add_argument("--url", default="")
    a = p.parse_args()
    with open(a.template, encoding="utf-8") as f:
        page = f.read()
    with open(a.facts, encoding="utf-8") as f:
        facts = json.load(f)
    seconds = round(facts["frames"] / facts["moment"]["frames_a_second"])
    length = "%d:%02d" % divmod(seconds, 60)
    description = ("A short, self-running comic animation (%s): Moxu, our hero, is weighed against "
                   "a clock, a group of friends and a piece of ergonomic furniture, and wins every "
                   "bout. It plays in the browser." % length)
    e = html.escape
    if a.single:
        head = '<link rel="icon" type="image/png" href="%s">' % data_url(a.icon, "image/png")
        poster = data_url(a.poster, "image/png")
        with open(a.single, "rb") as f:
            encoded = base64.b64encode(f.read()).decode("ascii")
        lines = "\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))
        scripts = ('<script id="moxu-data" type="application/octet-stream">\n%s\n</script>\n%s'
                   % (lines, "\n".join(inline_script(path) for path in [a.program] + a.script)))
    else:
        url = a.url
        if url and not url.endswith("/"):
            url += "/"
        poster = os.path.basename(a.poster)
        width, height = png_size(a.poster)
        tags = [
            '<meta property="og:type" content="website">',
            '<meta property="og:title" content="%s">' % e(TITLE),
            '<meta property="og:description" content="%s">' % e(description),
            '<meta property="og:image" content="%s">' % e(url + poster),
            '<meta property="og:image:type" content="image/png">',
            '<meta property="og:image:width" content="%d">' % width,
            '<meta property="og:image:height" content="%d">' % height,
            '<meta property="og:image:alt" content="%s">' % e("Moxu wonders about the clock, and the grown hero "
                                                               "under the verdict: MOXU is better than the world!"),
            '<meta name="twitter:card" content="summary_large_image">',
            '<link rel="icon" type="image/png" sizes="32x32" href="%s">' % e(os.path.basename(a.icon)),
            '<link rel="apple-touch-icon" href="apple-touch-icon.png">',
            '<link rel="manifest" href="manifest.webmanifest">',
        ]
        if url:
            tags[1:1] = ['<meta property="og:url" content="%s">' % e(url)]
            tags.append('<link rel="canonical" href="%s">' % e(url))
        head = "\n".join(tags)
        scripts = "\n".join('<script src="%s"></script>' % os.path.basename(path) for path in [a.program] + a.script)
    # A script element ends at the first "</", whatever the JSON says.
    facts_text = json.dumps(facts, separators=(",", ":")).replace("</", "<\\/")
    for key, value in (("@DESCRIPTION@", e(description)), ("@HEAD@", head), ("@FACTS@", facts_text),
                       ("@POSTER@", e(poster)), ("@SCRIPTS@", scripts)):
        if key not in page:
            raise SystemExit("make_page.py: %s lacks %s" % (a.template, key))
        page = page.replace(key, value)
    tmp = a.out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(tmp, a.out)


if __name__ == "__main__":
    main()
