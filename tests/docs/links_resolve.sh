#!/bin/bash
# Every relative link of the README, the pages under docs/, the developer
# notes and the benchmarks' README leads to a file of the tree, and every
# "#anchor" to a heading of the page it names (as the web view makes
# anchors of headings).
set -euo pipefail
cd "${VT_SOURCE_DIR:-$(dirname "$0")/../..}"
python3 - README.md docs/*.md DEVNOTES.md bench/README.md <<'EOF'
import os, re, sys

def anchors(path):
    found, seen = set(), {}
    in_code = False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            in_code = not in_code
        m = None if in_code else re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        found.add(slug if n == 0 else f"{slug}-{n}")
    return found

bad = []
for page in sys.argv[1:]:
    text = open(page, encoding="utf-8").read()
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        path, _, anchor = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(dest):
            bad.append(f"{page}: {target}: no such file")
        elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
            bad.append(f"{page}: {target}: no such heading in {dest}")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
EOF
