#!/usr/bin/env python3
"""Lays out the web build for serving: content-hashed names for everything but the page (so a file,
once fetched, can be cached for good, and a new build reaches players at once through the page),
the page and the manifest filled in, and each file precompressed with gzip (and brotli where the
`brotli` program is installed). Fails when the whole compressed download is over the budget."""
import argparse
import gzip
import hashlib
import json
import os
import shutil
import subprocess
import sys

BUDGET = 5 * 1024 * 1024  # bytes a phone downloads on first load, compressed


def hashed_name(path, stem, ext):
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()[:16]
    return "%s.%s%s" % (stem, digest, ext)


def compress(path, use_brotli):
    with open(path, "rb") as f:
        raw = f.read()
    best = len(raw)
    if path.endswith(".png"):
        return best  # already compressed
    with open(path + ".gz", "wb") as out:
        # No name or time in the header: the same build gives the same bytes.
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=0) as gz:
            gz.write(raw)
    best = min(best, os.path.getsize(path + ".gz"))
    if use_brotli:
        subprocess.run(["brotli", "-q", "11", "-f", "-o", path + ".br", path], check=True)
        best = min(best, os.path.getsize(path + ".br"))
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="folder with haverloo.js, .wasm and .data")
    parser.add_argument("--shell", required=True, help="folder with index.html and manifest.webmanifest")
    parser.add_argument("--icons", required=True, help="folder with icon-192.png and icon-512.png")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    os.makedirs(args.out)

    names = {}
    for key, src, stem, ext in [
        ("js", os.path.join(args.build, "haverloo.js"), "haverloo", ".js"),
        ("wasm", os.path.join(args.build, "haverloo.wasm"), "haverloo", ".wasm"),
        ("data", os.path.join(args.build, "haverloo.data"), "haverloo", ".data"),
        ("icon192", os.path.join(args.icons, "icon-192.png"), "icon-192", ".png"),
        ("icon512", os.path.join(args.icons, "icon-512.png"), "icon-512", ".png"),
    ]:
        names[key] = hashed_name(src, stem, ext)
        shutil.copyfile(src, os.path.join(args.out, names[key]))

    with open(os.path.join(args.shell, "manifest.webmanifest"), encoding="utf-8") as f:
        manifest = f.read().replace("@ICON192@", names["icon192"]).replace("@ICON512@", names["icon512"])
    manifest_tmp = os.path.join(args.out, "manifest.webmanifest")
    with open(manifest_tmp, "w", encoding="utf-8") as f:
        f.write(manifest)
    names["manifest"] = hashed_name(manifest_tmp, "manifest", ".webmanifest")
    os.rename(manifest_tmp, os.path.join(args.out, names["manifest"]))

    files = {
        "js": names["js"],
        "wasm": names["wasm"],
        "data": names["data"],
        "wasmSize": os.path.getsize(os.path.join(args.out, names["wasm"])),
        "dataSize": os.path.getsize(os.path.join(args.out, names["data"])),
    }
    with open(os.path.join(args.shell, "index.html"), encoding="utf-8") as f:
        page = f.read()
    page = (page.replace("@FILES@", json.dumps(files, sort_keys=True))
            .replace("@MANIFEST@", names["manifest"])
            .replace("@ICON192@", names["icon192"]))
    with open(os.path.join(args.out, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)

    use_brotli = shutil.which("brotli") is not None
    total = 0
    lines = []
    for name in sorted(os.listdir(args.out)):
        size = compress(os.path.join(args.out, name), use_brotli)
        total += size
        lines.append("  %-40s %9d" % (name, size))
    print("web build in %s, compressed download %d bytes (budget %d):" % (args.out, total, BUDGET))
    print("\n".join(lines))
    if total > BUDGET:
        sys.exit("the web build's compressed download, %d bytes, is over the budget of %d" % (total, BUDGET))


if __name__ == "__main__":
    main()
