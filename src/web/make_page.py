#!/usr/bin/env python3
"""make_page.py TEMPLATE OUT PROGRAM SCRIPT... [--data DATAFILE]

Writes the demo's page OUT from TEMPLATE (moxu.html.in), at @SCRIPTS@:
  without DATAFILE  index.html for a web server: the program (moxu.js, with
                    moxu.wasm beside it) and the page's scripts
                    (moxu_output.js, moxu_page.js) are loaded by name from
                    beside the page, and so is moxu_data.dat;
  with DATAFILE     the single file: the program (built with its wasm
                    inside), the page's scripts and the datafile (base64)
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
    argv = sys.argv[1:]
    data = None
    if len(argv) >= 2 and argv[-2] == "--data":
        data = argv[-1]
        argv = argv[:-2]
    if len(argv) < 4:
        sys.exit(__doc__)
    template, out, program = argv[:3]
    pages = argv[3:]
    with open(template, encoding="utf-8") as f:
        html = f.read()
    if data is None:
        scripts = "\n".join('<script src="%s"></script>' % os.path.basename(p)
                             for p in [program] + pages)
    else:
        with open(data, "rb") as f:
            encoded = base64.b64encode(f.read()).decode("ascii")
        lines = "\n".join(encoded[i:i + 76] for i in range(0, len(encoded), 76))
        scripts = ('<script id="moxu-data" type="application/octet-stream">\n%s\n</script>\n%s'
                   % (lines, "\n".join(inline_script(p) for p in [program] + pages)))
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(html.replace("@SCRIPTS@", scripts))
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
