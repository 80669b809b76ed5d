#!/usr/bin/env python3
"""Renders each manual page as a user reads it (man -l, 80 columns) and checks
what a reader relies on: no warnings, no line wider than the terminal, every
example on lines of its own after its sentence, and, for the companion, the
options of its --help and only those.

    check_manuals.py SOURCE_DIR BUILD_PACKAGING_DIR VELQOR_COMPRESS
"""
import os
import re
import subprocess
import sys
import unicodedata

source_dir, built_dir, companion = sys.argv[1:4]
failures = []


def fail(page, message):
    failures.append(f"{page}(1): {message}")


def columns(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def render(roff):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MAN_KEEP_FORMATTING="")
    run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", roff], env=env,
                         capture_output=True, text=True)
    if run.returncode != 0 or run.stderr.strip():
        return None, run.stderr.strip() or f"man ended with {run.returncode}"
    # Without a terminal man prints plain text; overstrikes are removed anyway.
    return re.sub(r".\x08", "", run.stdout).splitlines(), None


def sections(lines):
    """The rendered page by section: a heading starts in the first column."""
    found, name = {}, None
    for line in lines:
        if line and not line[0].isspace():
            name = line.strip()
            found[name] = []
        elif name is not None:
            found[name].append(line)
    return found


def source_examples(scd):
    """The examples of a page's source: each literal block of its EXAMPLES
    section, as the list of its lines."""
    blocks, inside, block = [], False, None
    for line in open(scd, encoding="utf-8").read().splitlines():
        if line.startswith("# "):
            inside = line == "# EXAMPLES"
            continue
        if not inside:
            continue
        if line.startswith("```"):
            if block is None:
                block = []
            else:
                blocks.append(block)
                block = None
        elif block is not None:
            block.append(re.sub(r"\\(.)", r"\1", line))  # scdoc's escapes
    return blocks


def check_examples(page, rendered, blocks):
    if not blocks:
        fail(page, "no examples in the source")
        return
    lines = rendered.get("EXAMPLES")
    if lines is None:
        fail(page, "no EXAMPLES section")
        return
    stripped = [l.strip() for l in lines]
    # A command set as prose (help2man's fault) is filled and justified into
    # the sentences around it: no line of running text may hold one.
    command = re.compile(r"\b(velqor-compress|velqor)\s+(-|<|&|\S+\.html?\b)")
    for line in lines:
        indent = len(line) - len(line.lstrip())
        if line.strip() and indent < 11 and command.search(line):
            fail(page, f"a command set as running text: '{line.strip()}'")
    at = 0
    for block in blocks:
        first = block[0].strip()
        try:
            start = stripped.index(first, at)
        except ValueError:
            fail(page, f"the example '{first}' is not a line of its own: "
                       f"it ran into another line or was wrapped")
            continue
        # Each example line follows the one before it, whole, with no line of
        # another example or of prose in between.
        for k, expected in enumerate(block):
            got = lines[start + k] if start + k < len(lines) else ""
            if got.strip() != expected.strip():
                fail(page, f"example line '{expected.strip()}' rendered as '{got.strip()}'")
        # A sentence says what it does: prose before the block, after the
        # previous example (or the section's start).
        prose = [l for l in stripped[at:start] if l]
        if not prose:
            fail(page, f"the example '{first}' has no sentence before it")
        # Examples stand apart: a blank line after each.
        end = start + len(block)
        if end < len(lines) and stripped[end]:
            fail(page, f"the example '{first}' runs into '{stripped[end]}'")
        at = end


def help_options():
    help_text = subprocess.run([companion, "--help"], capture_output=True, text=True,
                               check=True).stdout
    options = set()
    for line in help_text.splitlines():
        match = re.match(r"^ +(-[^ ]+)", line)
        if match:
            options.update(n for n in match.group(1).split(",")
                           if re.fullmatch(r"--?[A-Za-z0-9][-A-Za-z0-9]*", n))
    return options


def check_options(page, rendered, expected):
    # An option's heading: indented, starting with a dash, e.g.
    # "       -o, --output FILE".
    heads = [l.strip() for l in rendered.get("OPTIONS", []) if re.match(r"^ {4,8}-", l)]
    documented = set()
    for head in heads:
        for word in re.split(r"[ ,]+", head):
            if re.fullmatch(r"--?[A-Za-z0-9][-A-Za-z0-9]*", word):
                documented.add(word)
    for option in sorted(expected - documented):
        fail(page, f"the option {option} of --help has no entry in OPTIONS")
    for option in sorted(documented - expected):
        fail(page, f"OPTIONS describes {option}, which --help does not know")


for page in ("velqor", "velqor-compress"):
    roff = os.path.join(built_dir, f"{page}.1")
    lines, error = render(roff)
    if lines is None:
        fail(page, f"man: {error}")
        continue
    for line in lines:
        if columns(line) > 80:
            fail(page, f"{columns(line)} columns: {line.strip()}")
    rendered = sections(lines)
    for name in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                 "EXAMPLES", "SEE ALSO"):
        if name not in rendered:
            fail(page, f"no {name} section")
    check_examples(page, rendered, source_examples(os.path.join(source_dir, f"{page}.1.scd")))
    if page == "velqor-compress":
        check_options(page, rendered, help_options())

if failures:
    print("\n".join("FAIL: " + f for f in failures), file=sys.stderr)
    sys.exit(1)
print("manual pages render in 80 columns; examples and options checked")
