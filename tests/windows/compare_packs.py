#!/usr/bin/python3
"""Compares a pack rendered on Windows with the same pack rendered on Linux: the same files, the
same manifest (timings aside), the same ZIP members, and every picture the same size and within a
small difference (the two builds' image libraries, JPEG coders among them, are not the same
versions). Prints one line per picture class and the worst figures.

    compare_packs.py LINUX_PACK WINDOWS_PACK LABEL
"""
import io
import json
import os
import sys
import zipfile

from PIL import Image, ImageChops, ImageStat

# A mean difference of 2 levels in 255 is below what the eye sees on a photo; a picture whose
# layout moved (a caption broken elsewhere, a face missing) differs far more, in many pixels.
MAX_MEAN = 2.0
MAX_FAR_SHARE = 0.005  # pixels differing by more than FAR in some channel
FAR = 48

linux, windows, label = sys.argv[1:4]
problems = []
names = sorted(os.listdir(linux))
if names != sorted(os.listdir(windows)):
    problems.append(f"files differ: {sorted(set(names) ^ set(os.listdir(windows)))}")


def manifest(folder):
    data = json.load(open(os.path.join(folder, "manifest.json"), encoding="utf-8"))
    data.pop("timings", None)
    return data


if manifest(linux) != manifest(windows):
    problems.append("the manifests differ")
with zipfile.ZipFile(os.path.join(linux, "product-image-pack.zip")) as a, zipfile.ZipFile(
        os.path.join(windows, "product-image-pack.zip")) as b:
    if sorted(a.namelist()) != sorted(b.namelist()):
        problems.append("the ZIP members differ")
    if b.testzip() is not None:
        problems.append("the Windows ZIP is damaged")

worst_mean, worst_share, pictures = 0.0, 0.0, 0
for name in names:
    if not name.endswith((".png", ".jpg")):
        continue
    a = Image.open(os.path.join(linux, name)).convert("RGBA")
    b = Image.open(os.path.join(windows, name)).convert("RGBA")
    if a.size != b.size:
        problems.append(f"{name}: {b.size} instead of {a.size}")
        continue
    diff = ImageChops.difference(a, b)
    mean = sum(ImageStat.Stat(diff).mean) / 4
    # The largest difference of any channel, then whether it is far.
    far = ImageChops.lighter(ImageChops.lighter(diff.getchannel(0), diff.getchannel(1)),
                             ImageChops.lighter(diff.getchannel(2), diff.getchannel(3))).point(
                                 lambda v: 255 if v > FAR else 0)
    share = ImageStat.Stat(far).mean[0] / 255
    worst_mean, worst_share = max(worst_mean, mean), max(worst_share, share)
    pictures += 1
    if mean > MAX_MEAN or share > MAX_FAR_SHARE:
        problems.append(f"{name}: mean difference {mean:.2f}, {share * 100:.2f} % of pixels far apart")
print(f"windows smoke: {label}: {len(names)} files, {pictures} pictures, worst mean difference "
      f"{worst_mean:.2f} of 255, worst share far apart {worst_share * 100:.3f} %")
for p in problems:
    print(f"  {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
