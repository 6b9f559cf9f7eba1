#!/usr/bin/env python3
"""The manual pages' list of settings, made from docs/settings.md.

docs/settings.md is the one place where the keys, their types, defaults and
ranges are written; each manual page carries the same list between two
marker lines, made by this script.

  man-settings.py SOURCE_DIR           rewrite the list in both pages
  man-settings.py --check SOURCE_DIR   exit 1 (and say which) when a page's
                                       list differs from what it would write
"""
import re
import sys

PAGES = ("packaging/SorelMarlo.8", "packaging/SorelPellin.8")
BEGIN = '.\\" Settings: made from docs/settings.md by scripts/man-settings.py.'
END = '.\\" End of the settings.'


def roff_text(md):
    """One line of Markdown prose as roff: code spans in bold, roff's own
    characters escaped."""
    out = []
    for i, part in enumerate(md.split("`")):
        part = part.replace("\\", "\\e").replace("-", "\\-")
        out.append("\\fB" + part + "\\fR" if i % 2 else part)
    text = "".join(out)
    # A line that begins with a dot or a quote would be a request.
    return "\\&" + text if text[:1] in (".", "'") else text


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def settings_block(doc):
    lines = doc.splitlines()
    try:
        head = lines.index("## Keys")
    except ValueError:
        sys.exit("docs/settings.md: no \"## Keys\" section")
    block = [BEGIN]
    i = head + 1
    rows = 0
    while i < len(lines) and not lines[i].startswith("|"):
        i += 1
    header = cells(lines[i])
    if header[:5] != ["Key", "Type", "Default", "Range or form", "What it is"]:
        sys.exit("docs/settings.md: the keys' table has the columns %s" % header)
    i += 2  # the header and its rule
    while i < len(lines) and lines[i].startswith("|"):
        key, typ, default, rng, what = cells(lines[i])
        key = key.strip("`")
        # A number's range, or the form of a text (a path, an address).
        if rng[:1].isdigit():
            facts = [typ, "default " + default, "range " + rng]
        else:
            facts = [typ + (" (" + rng + ")" if rng else ""), "default " + default]
        block += [".TP", ".B " + key.replace("-", "\\-"), roff_text(", ".join(facts) + ": " + what + ".")]
        rows += 1
        i += 1
    if rows == 0:
        sys.exit("docs/settings.md: the keys' table has no rows")
    # The paragraphs after the table belong to it (the broker address form).
    tail = []
    while i < len(lines) and not lines[i].startswith("#"):
        tail.append(lines[i])
        i += 1
    paragraphs = [p for p in " ".join(l.strip() if l.strip() else "\n" for l in tail).split("\n") if p.strip()]
    for p in paragraphs:
        block += [".PP", roff_text(p.strip())]
    block.append(END)
    return block


def replace_block(page_text, block, name):
    lines = page_text.splitlines()
    if lines.count(BEGIN) != 1 or lines.count(END) != 1:
        sys.exit("%s: the settings' marker lines must each appear once" % name)
    b, e = lines.index(BEGIN), lines.index(END)
    return "\n".join(lines[:b] + block + lines[e + 1:]) + "\n"


def main(argv):
    check = argv[:1] == ["--check"]
    if check:
        argv = argv[1:]
    if len(argv) != 1:
        sys.exit(__doc__)
    src = argv[0]
    with open(src + "/docs/settings.md", encoding="utf-8") as f:
        block = settings_block(f.read())
    status = 0
    for page in PAGES:
        path = src + "/" + page
        with open(path, encoding="utf-8") as f:
            old = f.read()
        new = replace_block(old, block, page)
        if new == old:
            continue
        if check:
            print("%s: its list of settings is not the one of docs/settings.md; "
                  "run scripts/man-settings.py %s" % (page, src), file=sys.stderr)
            status = 1
        else:
            with open(path, "w", encoding="utf-8") as f:
                f.write(new)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
