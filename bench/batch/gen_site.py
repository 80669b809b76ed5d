#!/usr/bin/env python3
"""Writes a generated site: N pages of 2-40 KB in nested folders, CR LF line
ends, indentation in runs of spaces, <strong>/<blockquote> in three letter
cases, Chinese text in UTF-8, and a few other files (CSS, pictures).

    gen_site.py DIR PAGES [SEED]
"""
import os
import random
import sys

root, pages = sys.argv[1], int(sys.argv[2])
rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
words = ["网页", "压缩", "工具", "文件", "大小", "字节", "速度", "page", "site", "fast", "text"]
blocks = [
    '      <p class="c{n}">{w} <strong>{w}</strong> {w}   {w}</p>\r\n',
    "      <BLOCKQUOTE>   {w}   {w}   </BLOCKQUOTE>\r\n",
    "      <Strong>{w}</Strong> a&nbsp;b   {w}\r\n",
    '      <li><a href="/p/{n}.html">{w}{w}</a></li>\r\n',
    "   <div>\r\n\r\n      <span>{w}</span>\r\n   </div>\r\n",
]
for i in range(pages):
    depth = rng.randint(0, 3)
    folder = os.path.join(root, *[f"s{rng.randint(0, 9)}" for _ in range(depth)])
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(2000, 40000)
    out = ["<!DOCTYPE html>\r\n<html>\r\n<head><title>", rng.choice(words), "</title></head>\r\n<body>\r\n"]
    length = sum(len(x.encode()) for x in out)
    while length < size:
        b = rng.choice(blocks).format(w=rng.choice(words), n=rng.randint(0, 999))
        out.append(b)
        length += len(b.encode())
    out.append("</body>\r\n</html>\r\n")
    with open(os.path.join(folder, f"p{i}.html"), "wb") as f:
        f.write("".join(out).encode())
    if i % 50 == 0:
        with open(os.path.join(folder, f"style{i}.css"), "wb") as f:
            f.write(b"body {  margin: 0;  }\r\n" * 20)
