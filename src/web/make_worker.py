#!/usr/bin/env python3
"""make_worker.py TEMPLATE OUT DIR FILE...

Writes the service worker OUT (sw.js) from TEMPLATE (sw.js.in) for the
page's files FILE... in DIR: their list, and the build's version, a hash of
their names and contents, so that any change to any of them makes a new
worker, which keeps the new files and none of the old.
"""
import hashlib
import json
import os
import sys


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    template, out, folder, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    digest = hashlib.sha256()
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            body = f.read()
        digest.update(b"%s %d\n" % (name.encode(), len(body)))
        digest.update(body)
    with open(template, encoding="utf-8") as f:
        text = f.read()
    text = text.replace("@VERSION@", digest.hexdigest()[:16]).replace("@FILES@", json.dumps(names))
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
