#!/usr/bin/env python3
"""Writes the release folder qor-panel-<version>/ and its zip archive.

  release.py --version 1.0.0 --gauge-dir build/win32/gauges --modules qorasp,qoralti,...
             --panel-cfg panels/panel.cfg --panel-bitmap build/native/panel/qor_panel.bmp
             --source . --out build/native/release

The folder holds Gauges/ (the named modules' .gau files), Panel/ (panel.cfg
and its background bitmap), README.txt, LICENSE, CHANGELOG.md and
SHA256SUMS; the zip beside it holds the folder. Text files get DOS line
endings, for the simulator's platform. Two runs on the same inputs write the
same bytes: files in name order, every time stamp the commit's (or
SOURCE_DATE_EPOCH), fixed permissions and zip attributes.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

ZIP_EPOCH = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def fail(message):
    sys.exit(f"release.py: {message}")


def release_time(source):
    """SOURCE_DATE_EPOCH, else the commit's time, else the zip epoch."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        text = os.environ["SOURCE_DATE_EPOCH"]
        if not text.isdigit():
            fail(f"SOURCE_DATE_EPOCH: '{text}' is not a number of seconds")
        return max(ZIP_EPOCH, int(text))
    try:
        out = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                             check=True).stdout.strip()
        return max(ZIP_EPOCH, int(out))
    except (OSError, subprocess.CalledProcessError, ValueError):
        return ZIP_EPOCH


def dos_text(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as error:
        fail(f"{path}: {error.strerror}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True)
    parser.add_argument("--gauge-dir", required=True)
    parser.add_argument("--modules", required=True, help="module file names, separated by commas")
    parser.add_argument("--panel-cfg", required=True)
    parser.add_argument("--panel-bitmap", required=True)
    parser.add_argument("--source", required=True, help="the source tree (README.txt.in, LICENSE, CHANGELOG.md)")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    name = f"qor-panel-{args.version}"
    modules = sorted(m for m in args.modules.replace(";", ",").split(",") if m)
    if not modules:
        fail("--modules names no module")

    # Relative path -> bytes: everything the folder holds but SHA256SUMS.
    files = {}
    for module in modules:
        files[f"Gauges/{module}.gau"] = read(os.path.join(args.gauge_dir, module + ".gau"))
    files["Panel/panel.cfg"] = dos_text(read(args.panel_cfg))
    files[f"Panel/{os.path.basename(args.panel_bitmap)}"] = read(args.panel_bitmap)
    readme = read(os.path.join(args.source, "release", "README.txt.in")).replace(b"@VERSION@", args.version.encode())
    files["README.txt"] = dos_text(readme)
    files["LICENSE"] = dos_text(read(os.path.join(args.source, "LICENSE")))
    files["CHANGELOG.md"] = dos_text(read(os.path.join(args.source, "CHANGELOG.md")))
    sums = "".join(f"{hashlib.sha256(data).hexdigest()}  {path}\n" for path, data in sorted(files.items()))
    files["SHA256SUMS"] = sums.encode()

    stamp = release_time(args.source)
    folder = os.path.join(args.out, name)
    archive = os.path.join(args.out, name + ".zip")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(args.out, exist_ok=True)
    directories = sorted({os.path.dirname(path) for path in files if os.path.dirname(path)})
    for path, data in sorted(files.items()):
        target = os.path.join(folder, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        os.chmod(target, 0o644)
        os.utime(target, (stamp, stamp))
    for directory in directories + [""]:
        os.chmod(os.path.join(folder, directory), 0o755)
        os.utime(os.path.join(folder, directory), (stamp, stamp))

    date_time = time.gmtime(stamp)[:6]
    entries = [(f"{name}/", None)] + [(f"{name}/{d}/", None) for d in directories]
    entries += [(f"{name}/{path}", data) for path, data in files.items()]
    partial = archive + ".part"
    with zipfile.ZipFile(partial, "w") as zf:
        for entry, data in sorted(entries):
            info = zipfile.ZipInfo(entry, date_time)
            info.create_system = 3  # Unix, so the permissions below mean the same everywhere
            if data is None:
                info.external_attr = (0o40755 << 16) | 0x10  # directory, and the DOS directory bit
                zf.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                zf.writestr(info, data, compresslevel=9)
    os.replace(partial, archive)
    print(f"{folder}/\n{archive}")


if __name__ == "__main__":
    main()
