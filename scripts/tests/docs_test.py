#!/usr/bin/env python3
"""The documents name only what is there: every path of the repository that README.md or a document
in docs/ names exists, and every script of the repository that a command of the README starts
answers --help with a usage line.

    docs_test.py [ROOT]        (default: the clone this script lies in)

A path is a word in backticks, in an indented block or in a link's target that begins with a
folder or file at the repository's top (`app/widgets/kit/FileDialogs.cpp`, `scripts/run`), or that
ends like a source file. Words with a placeholder (<build>, $XDG_CONFIG_HOME, …, *, {en,cs}) name
no one path and are left alone, as are absolute paths and the build folders.
"""

import os
import re
import subprocess
import sys

SOURCE_ENDINGS = (".cpp", ".hpp", ".h", ".c", ".inc", ".py", ".sh", ".cmake", ".md", ".po", ".json", ".der")
PLACEHOLDERS = ("<", ">", "$", "…", "*", "{", "}", "~", "://", "...")


def documents(root):
    found = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        found += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return found


def top_entries(root):
    return {name for name in os.listdir(root) if not name.startswith(".") and not name.startswith("build")}


def code_block_lines(text):
    """The lines of indented blocks: four spaces in, after a blank line or another such line, outside
    a list item's continuation."""
    lines = text.split("\n")
    block = []
    inside = False
    previous_blank = True
    in_list = False
    for line in lines:
        blank = not line.strip()
        if blank:
            previous_blank = True
            continue
        if re.match(r"\s*([-*]|\d+\.)\s", line) and not line.startswith("    "):
            in_list = True
        elif not line.startswith(" "):
            in_list = False
        starts = line.startswith("    ") and (previous_blank or inside) and not (in_list and not line.startswith("        "))
        inside = starts
        if starts:
            block.append(line.strip())
        previous_blank = False
    return block


def inline_spans(text):
    return re.findall(r"`([^`\n]+)`", text)


def link_targets(text):
    return re.findall(r"\]\(([^)\s]+)\)", text)


def words(span):
    for word in span.split():
        yield word.strip(",;:()[]\"'").rstrip(".")


def is_repository_path(word, tops):
    if "/" not in word or word.startswith("/") or word.startswith("-") or "=" in word:
        return False
    if any(mark in word for mark in PLACEHOLDERS):
        return False
    first = word.split("/", 1)[0]
    return first in tops or word.endswith(SOURCE_ENDINGS)


def missing_paths(root):
    tops = top_entries(root)
    missing = []
    for document in documents(root):
        with open(document, encoding="utf-8") as file:
            text = file.read()
        named = set()
        for span in inline_spans(text) + code_block_lines(text):
            named.update(word for word in words(span) if is_repository_path(word, tops))
        name = os.path.relpath(document, root)
        for path in sorted(named):
            if not os.path.exists(os.path.join(root, path)):
                missing.append(f"{name} names {path}, which the repository does not hold")
        for target in link_targets(text):
            target = target.split("#", 1)[0]
            if not target or "://" in target or target.startswith("mailto:"):
                continue
            if not os.path.exists(os.path.join(os.path.dirname(document), target)):
                missing.append(f"{name} links to {target}, which the repository does not hold")
    return missing


def readme_scripts(root):
    """The scripts of the repository that a command of the README starts: the first word of an
    indented line or of a span in backticks, after any VARIABLE=value."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as file:
        text = file.read()
    started = set()
    for command in code_block_lines(text) + inline_spans(text):
        parts = command.split()
        while parts and re.match(r"[A-Za-z_][A-Za-z0-9_]*=", parts[0]):
            parts.pop(0)
        if parts and parts[0].startswith("scripts/") and not parts[0].endswith("/"):
            started.add(parts[0])
    return sorted(started)


def unanswering_scripts(root):
    failures = []
    for script in readme_scripts(root):
        path = os.path.join(root, script)
        if not os.path.isfile(path) or not os.access(path, os.X_OK):
            failures.append(f"README.md starts {script}, which is no program of the repository")
            continue
        # A script that knows no --help would take it for its work (scripts/run would set up and
        # build): it is not started.
        with open(path, encoding="utf-8", errors="replace") as file:
            if "--help" not in file.read():
                failures.append(f"{script} takes no --help, so README.md's command is not tried")
                continue
        try:
            answer = subprocess.run([path, "--help"], cwd=root, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            failures.append(f"{script} --help did not answer within 60 s")
            continue
        usage = [line for line in answer.stdout.splitlines() if line.lower().startswith("usage:")]
        if answer.returncode != 0 or not usage:
            said = "a usage line" if usage else "no usage line on its output"
            failures.append(f"{script} --help ended with status {answer.returncode} and {said}: "
                            f"{(answer.stdout + answer.stderr).strip()[:300]}")
        else:
            print(f"{script} --help: {usage[0]}")
    return failures


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    failures = missing_paths(root) + unanswering_scripts(root)
    for failure in failures:
        print(failure)
    print(f"{len(documents(root))} documents read, {len(readme_scripts(root))} scripts of the README tried, "
          f"{len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
