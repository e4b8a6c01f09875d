#!/usr/bin/env python3
"""make_page.py TEMPLATE OUT PROGRAM PAGE [DATAFILE]

Writes the demo's page OUT from TEMPLATE (moxu.html.in), at @SCRIPTS@:
  without DATAFILE  index.html for a web server: the program (moxu.js, with
                    moxu.wasm beside it) and the page's script (moxu_page.js)
                    are loaded by name from beside the page, and so is
                    moxu_data.dat;
  with DATAFILE     the single file: the program (built with its wasm
                    inside), the page's script and the datafile (base64)
                    are written into the page itself, which then needs
                    nothing else and plays from file://.
"""
import base64
import os
import sys


def inline_script(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # A script element ends at the first "</script", whatever the script says.
    return "<script>\n" + text.replace("</script", "<\\/script") + "\n</script>"


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    template, out, program, page = sys.argv[1:5]
    data = sys.argv[5] if len(sys.argv) == 6 else None
    with open(template, encoding="utf-8") as f:
        html = f.read()
    if data is None:
        scripts = ('<script src="%s"></script>\n<script src="%s"></script>'
                   % (os.path.basename(program), os.path.basename(page)))
    else:
        with open(data, "rb") as f:
            encoded = base64.b64encode(f.read()).decode("ascii")
        lines = "\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))
        scripts = ('<script id="moxu-data" type="application/octet-stream">\n%s\n</script>\n%s\n%s'
                   % (lines, inline_script(program), inline_script(page)))
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(html.replace("@SCRIPTS@", scripts))
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
