#!/usr/bin/env python3
"""Runs the commands of the README and the pages under docs/, in order, as a
reader would, and checks every link between them.

A page's commands are its ```sh blocks (indented ones in lists too); output
and usage stand in ```text blocks. A block the tests must not run (it takes
an hour, installs into the system, needs a sound card) is preceded, on the
line just above its fence, by <!-- not run: why -->, and the reason is
printed. Each page runs in one bash of its own (errexit, pipefail, aliases),
starting in the repository's folder; the pages share one empty HOME, so
that ~/.lv2 and ~/zq-try carry from one page to the next, in the order of
PAGES. Before the README, the release is packed from the build trees into
out/release, where the README's release command would have written it.

Usage: doc_commands.py [PAGE...]   (every page of PAGES)
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# In reading order: the zqhost page makes the sound files the modules page plays.
PAGES = [
    "README.md",
    "docs/zqhost.md",
    "docs/modules.md",
    "docs/lv2.md",
    "docs/release.md",
    "docs/validate.md",
    "docs/module-data.md",
    "docs/building.md",
    "docs/testing.md",
    "docs/fuzzing.md",
    "docs/architecture.md",
    "docs/adding-a-module.md",
    "examples/gain/README.md",
]
NOT_RUN = re.compile(r"^\s*<!-- not run: (.+) -->\s*$")
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")


class PageError(Exception):
    pass


def blocks(page):
    """The page's sh blocks: (line, commands or None, why not run)."""
    lines = open(os.path.join(ROOT, page), encoding="utf-8").read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            if NOT_RUN.match(lines[i]) and not (i + 1 < len(lines) and FENCE.match(lines[i + 1])
                                                  and FENCE.match(lines[i + 1]).group(2) == "sh"):
                raise PageError(f"{page}:{i + 1}: a 'not run' note with no sh block right under it")
            i += 1
            continue
        indent, kind = fence.group(1), fence.group(2)
        start = i
        i += 1
        body = []
        while i < len(lines) and not re.match(r"^\s*```\s*$", lines[i]):
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip())
            i += 1
        if i == len(lines):
            raise PageError(f"{page}:{start + 1}: a code block that never ends")
        i += 1
        if kind != "sh":
            continue
        note = NOT_RUN.match(lines[start - 1]) if start > 0 else None
        found.append((start + 1, None if note else "\n".join(body), note.group(1) if note else None))
    return found


def slug(heading):
    heading = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return heading.replace(" ", "-")


def anchors(path):
    found, fenced = set(), False
    for line in open(path, encoding="utf-8"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        heading = re.match(r"^#+ (.*)", line)
        if heading and not fenced:
            found.add(slug(heading.group(1)))
    return found


def broken_links(page):
    path = os.path.join(ROOT, page)
    text = re.sub(r"```.*?```", "", open(path, encoding="utf-8").read(), flags=re.S)
    text = re.sub(r"`[^`\n]*`", "", text)
    broken = []
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"^[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not os.path.exists(linked):
            broken.append(f"{page}: {target}: no such file")
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            broken.append(f"{page}: {target}: no such heading")
    return broken


def run_page(page, home, log):
    script = []
    ran = 0
    for line, commands, why in blocks(page):
        if commands is None:
            print(f"doc_commands: {page}:{line}: not run: {why}")
            continue
        ran += 1
        script.append(f"echo '--- {page}:{line}' >&2")
        script.append(commands)
    if not ran:
        return 0
    env = dict(os.environ, HOME=home)
    env.pop("LV2_PATH", None)
    result = subprocess.run(["bash", "-e", "-o", "pipefail", "-O", "expand_aliases", "-x"],
                            input="\n".join(script) + "\n", text=True, cwd=ROOT, env=env,
                            stdout=log, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise PageError(f"{page}: a command failed (exit status {result.returncode})")
    return ran


def main():
    pages = sys.argv[1:] or PAGES
    status = 0
    listed = set(PAGES)
    for folder in ("", "docs", "examples/gain"):
        for name in sorted(os.listdir(os.path.join(ROOT, folder))):
            page = os.path.join(folder, name) if folder else name
            if name.endswith(".md") and page not in listed:
                print(f"doc_commands: {page} is no page of PAGES: add it where it is read", file=sys.stderr)
                status = 1
    for page in pages:
        for broken in broken_links(page):
            print(f"doc_commands: broken link: {broken}", file=sys.stderr)
            status = 1
    with tempfile.TemporaryDirectory() as home:
        log_path = os.path.join(home, "commands.log")
        with open(log_path, "w") as log:
            for page in pages:
                try:
                    if page == "README.md":
                        # What bash cmake/release.sh writes, from the trees the test command built.
                        subprocess.run(["bash", "cmake/pack-release.sh", "--replace", "out/release"], cwd=ROOT,
                                       check=True, stdout=log, stderr=subprocess.STDOUT)
                    log.flush()
                    print(f"doc_commands: {page}: {run_page(page, home, log)} blocks ran")
                except (PageError, subprocess.CalledProcessError) as e:
                    log.flush()
                    print(f"doc_commands: {e}", file=sys.stderr)
                    print("".join(open(log_path).readlines()[-40:]), file=sys.stderr)
                    status = 1
                    break
    return status


if __name__ == "__main__":
    sys.exit(main())
