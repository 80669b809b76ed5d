#!/usr/bin/env python3
"""The companion built for Windows, under Wine, against the Linux companion.

  same_as_linux.py WINE VELQOR_COMPRESS_EXE LINUX_VELQOR_COMPRESS

Each row of the table runs both on copies of the same fixtures: the exit
status, standard output, every file left in the folder and the report must be
the same, the report but for the separator Windows puts in paths it builds
('\\' where Linux puts '/'). Both count characters in GBK: Linux under a
zh_CN.GBK locale, Windows under code page 936 (Wine takes it from
LC_ALL=zh_CN.UTF-8, whose UTF-8 Wine also uses for the names on disk). The
two locales are compiled into a private folder, as CI machines carry only C
and C.UTF-8.

Then what only Windows has: --files-from lists in UTF-16 and UTF-8 with a
byte order mark and CR LF line ends (as PowerShell and Notepad write them)
give what the plain list gives on Linux, and the version resource names the
program and its version.

Exits 77 (skipped) when the Linux companion has not been built.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77

CRLF_PAGE = (b"<html>\r\n  <body>\r\n\r\n    <strong>bold</strong>   <Strong>x</Strong>\r\n"
             b"    <blockquote>   quoted   </blockquote>\r\n  </body>\r\n</html>\r\n")
# GBK: \xcd\xf8\xd2\xb3 is 网页, and \x81\x40 a pair only GBK reads.
GBK_PAGE = b"<p>\xcd\xf8\xd2\xb3\r\n</p>   <strong>\x81\x40</strong>\r\n"
NUL_PAGE = b"<p>\x00\r\n</p>\x1a   <b>\x00\x00</b>\r\n\x1a"
UTF8_PAGE = "<p>网页压缩工具</p>\r\n   <strong>页</strong>\r\n".encode()

SITE = {
    "site/index.html": CRLF_PAGE,
    "site/about.HTM": UTF8_PAGE,
    "site/docs/中文.html": UTF8_PAGE,
    "site/docs/gbk.htm": GBK_PAGE,
    "site/docs/deep/nul.html": NUL_PAGE,
    "site/.hidden.html": CRLF_PAGE,
    "site/b/skip.html": CRLF_PAGE,
    "site/style.css": b"p {  }\r\n",
}
# Past Windows' classic limit of 260 characters, in Chinese.
DEEP = "/".join(["网页压缩工具的一个很长的文件夹名字" + str(i) for i in range(16)]) + "/深.html"
LIST = ["site/index.html", "site/docs/中文.html", "site/docs/deep/nul.html"]


class Row:
    def __init__(self, name, args, files=None, stdin=b"", links=None):
        self.name, self.args, self.files = name, args, files or {}
        self.stdin, self.links = stdin, links or {}


ROWS = [
    Row("--version", ["--version"]),
    Row("--help", ["--help"]),
    Row("CR LF, -o", ["page.html", "-o", "out.html"], {"page.html": CRLF_PAGE}),
    Row("GBK under code page 936", ["--report", "jsonl", "gbk.html", "-o", "out.html"],
        {"gbk.html": GBK_PAGE}),
    Row("NUL and Ctrl+Z", ["nul.html", "-o", "out.html"], {"nul.html": NUL_PAGE}),
    Row("standard input to standard output", [], stdin=CRLF_PAGE),
    Row("standard input, -o", ["-", "-o", "网页.html"], stdin=UTF8_PAGE),
    Row("--in-place on a folder", ["--in-place", "site", "--report", "jsonl"], SITE),
    Row("--in-place, a path past 260 characters", ["--in-place", "site", "--report", "jsonl"],
        {**SITE, "site/" + DEEP: UTF8_PAGE}),
    Row("--out-dir, a path past 260 characters", ["site/" + DEEP, "--out-dir", "out"],
        {**SITE, "site/" + DEEP: UTF8_PAGE}),
    Row("--in-place, text report", ["--in-place", "site/index.html", "site/about.HTM"], SITE),
    Row("--out-dir with --copy-others", ["site", "--out-dir", "out", "--copy-others",
                                         "--report", "jsonl"], SITE),
    Row("--out-dir, --exclude and --glob", ["site", "--out-dir", "out", "--exclude", "b",
                                            "--glob", "*.html", "--hidden"], SITE),
    Row("--files-from, one a line", ["--files-from", "list.txt", "--out-dir", "out",
                                     "--report", "jsonl"],
        {**SITE, "list.txt": "\n".join(LIST).encode() + b"\n"}),
    Row("--files-from - -0 --in-place", ["--files-from", "-", "-0", "--in-place"], SITE,
        stdin="\0".join(LIST).encode()),
    Row("--dry-run", ["--dry-run", "site"], SITE),
    # Wine shows a Unix link to a folder as a reparse point, as Windows shows
    # a symbolic link or a junction; a link to a file it shows as the file
    # itself, so that case cannot be shown here.
    Row("links in a search are not followed", ["--dry-run", "--report", "jsonl", "site"], SITE,
        links={"site/linked": "docs", "site/docs/up": ".."}),
    Row("links followed with -L", ["--dry-run", "--report", "jsonl", "-L", "site"], SITE,
        links={"site/linked": "docs", "site/docs/up": ".."}),
    Row("a missing page", ["missing.html", "-o", "out.html"]),
    Row("an output that is the page", ["page.html", "-o", "page.html"], {"page.html": CRLF_PAGE}),
]


def make(folder, files, links):
    for path, data in files.items():
        full = os.path.join(folder, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    for path, target in links.items():
        os.symlink(target, os.path.join(folder, path))


def tree(folder):
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in files:
            full = os.path.join(root, name)
            if os.path.islink(full):
                found[os.path.relpath(full, folder)] = "-> " + os.readlink(full)
                continue
            with open(full, "rb") as f:
                found[os.path.relpath(full, folder)] = f.read()
        for name in dirs:
            full = os.path.join(root, name)
            if os.path.islink(full):
                found[os.path.relpath(full, folder)] = "-> " + os.readlink(full)
    return found


def report(stderr):
    """The report with Windows' separators made Linux's; JSON lines parsed."""
    lines = []
    for line in stderr.decode("utf-8", "replace").split("\n"):
        try:
            obj = json.loads(line)
        except ValueError:
            lines.append(line.replace("\\", "/"))
            continue
        for key in ("path", "output", "error", "notice"):
            if isinstance(obj.get(key), str):
                obj[key] = obj[key].replace("\\", "/")
        lines.append(obj)
    return lines


def run(command, folder, env, stdin):
    done = subprocess.run(command, cwd=folder, env=env, input=stdin, capture_output=True,
                          timeout=300)
    return {"status": done.returncode, "stdout": done.stdout, "report": report(done.stderr),
            "files": tree(folder)}


def differences(linux, windows):
    lines = []
    for key in ("status", "stdout", "report", "files"):
        if linux[key] != windows[key]:
            if key == "files":
                for name in sorted(set(linux[key]) | set(windows[key])):
                    a, b = linux[key].get(name), windows[key].get(name)
                    if a != b:
                        lines.append(f"  {name}: Linux {short(a)}, Windows {short(b)}")
            elif key == "report":
                a, b = linux[key], windows[key]
                for i in range(max(len(a), len(b))):
                    x = a[i] if i < len(a) else None
                    y = b[i] if i < len(b) else None
                    if x != y:
                        lines.append(f"  report line {i + 1}: Linux {short(x)}\n"
                                     f"  {' ' * len(str(i + 1))}              Windows {short(y)}")
            else:
                lines.append(f"  {key}: Linux {short(linux[key])}\n"
                             f"  {' ' * len(key)}  Windows {short(windows[key])}")
    return lines


def short(value):
    text = repr(value)
    return text if len(text) < 400 else text[:400] + "..."


def main():
    wine, exe, linux = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    if not os.access(linux, os.X_OK):
        print(f"skipped: no Linux companion at {linux} (build it first)")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="velqor-same-as-linux-")
    try:
        locales = os.path.join(work, "locales")
        os.makedirs(locales)
        for name, charset in (("zh_CN.GBK", "GBK"), ("zh_CN.UTF-8", "UTF-8")):
            if subprocess.run(["localedef", "-i", "zh_CN", "-f", charset,
                               os.path.join(locales, name)], capture_output=True).returncode:
                print(f"skipped: cannot compile the {name} locale here")
                return SKIPPED
        linux_env = {"PATH": "/usr/bin:/bin", "LOCPATH": locales, "LC_ALL": "zh_CN.GBK"}
        windows_env = {**os.environ, "LOCPATH": locales, "LC_ALL": "zh_CN.UTF-8"}
        failures = []
        results = {}
        for i, row in enumerate(ROWS):
            got = {}
            for who in ("linux", "windows"):
                folder = os.path.join(work, f"{i}-{who}")
                os.makedirs(folder)
                make(folder, row.files, row.links)
                command = [linux] + row.args if who == "linux" else [wine, exe] + row.args
                got[who] = run(command, folder, linux_env if who == "linux" else windows_env,
                               row.stdin)
            results[row.name] = got
            found = differences(got["linux"], got["windows"])
            print(f"{'ok' if not found else 'DIFFERENT'}: {row.name}")
            if found:
                failures.append(f"{row.name}:\n" + "\n".join(found))

        # Lists as Windows programs write them give what the plain list gives.
        plain = results["--files-from, one a line"]["linux"]
        text = "\r\n".join(LIST) + "\r\n"
        for name, data in (("UTF-16 with a byte order mark", b"\xff\xfe" + text.encode("utf-16-le")),
                           ("UTF-8 with a byte order mark", b"\xef\xbb\xbf" + text.encode())):
            folder = os.path.join(work, f"list-{len(name)}-{len(data)}")
            os.makedirs(folder)
            make(folder, {**SITE, "list.txt": data}, {})
            got = run([wine, exe, "--files-from", "list.txt", "--out-dir", "out", "--report",
                       "jsonl"], folder, windows_env, b"")
            got["files"].pop("list.txt")
            expected = dict(plain, files={k: v for k, v in plain["files"].items() if k != "list.txt"})
            found = differences(expected, got)
            print(f"{'ok' if not found else 'DIFFERENT'}: --files-from in {name}")
            if found:
                failures.append(f"--files-from in {name}:\n" + "\n".join(found))

        # The version resource: what Explorer shows in the file's properties.
        with open(exe, "rb") as f:
            image = f.read()
        version = results["--version"]["linux"]["stdout"].decode().split()[-1]
        for key, value in (("ProductName", "Velqor网页压缩工具"), ("FileVersion", version),
                           ("OriginalFilename", "velqor-compress.exe")):
            entry = (key + "\0").encode("utf-16-le")
            at = image.find(entry)
            if at < 0 or (value + "\0").encode("utf-16-le") not in image[at:at + 512]:
                failures.append(f"the version resource has no {key} {value!r}")
        print(f"{'ok' if not any('version resource' in f for f in failures) else 'MISSING'}: "
              "the version resource")

        for failure in failures:
            print(failure, file=sys.stderr)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
