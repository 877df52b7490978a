#!/usr/bin/env python3
"""Mutation testing of the Windows layer, which no Linux build compiles.

Makes every one-place change of src/platform_windows.inc (a relational or logical operator
turned, a literal 0, 1, true or false changed, a statement deleted), builds the windows-64
preset with it in a clone of the commit, and runs that build's tests: the end-to-end table
against the .exe under wine (`ctest --preset windows-64`). A mutant that fails to build or
fails a test is killed; one that passes survives and is listed with its line.

    tests/mutate-windows.py [--workers N] [--preset windows-64|windows-32]

Needs what tests/run-windows.sh needs. Writes only into a temporary directory.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

SOURCE = "src/platform_windows.inc"
SWAPS = [("<=", "<"), (">=", ">"), ("==", "!="), ("!=", "=="), ("&&", "||"), ("||", "&&"),
         ("<", "<="), (">", ">="), ("true", "false"), ("false", "true")]
LITERALS = {"0": ["1"], "1": ["0", "2"]}


def code_part(line):
    """The line without a trailing // comment, or None for a line that is no code."""
    stripped = line.strip()
    if not stripped or stripped.startswith(("//", "#")):
        return None
    return line.split("//")[0]


def mutants(lines):
    """(line index, description, mutated line) for every candidate."""
    found = []
    for index, line in enumerate(lines):
        code = code_part(line)
        if code is None:
            continue
        for old, new in SWAPS:
            pattern = r"\b%s\b" % old if old.isalpha() else re.escape(old)
            for match in re.finditer(pattern, code):
                # "<" and ">" alone, not part of "<=", "->", "<<" or a template's brackets.
                if old in "<>":
                    around = code[max(0, match.start() - 1):match.end() + 1]
                    joined = re.search(r"[<>=\-]" + re.escape(old) + r"|" + re.escape(old) + r"[<>=]",
                                       around)
                    bracket = any(m.start() <= match.start() < m.end()
                                  for m in re.finditer(r"\w+_cast<[^>]*>", code))
                    if joined or bracket:
                        continue
                mutated = code[:match.start()] + new + code[match.end():]
                found.append((index, f"{old} -> {new}", mutated + line[len(code):]))
        for match in re.finditer(r"(?<![\w.])([01])(?![\w.])", code):
            for new in LITERALS[match.group(1)]:
                mutated = code[:match.start()] + new + code[match.end():]
                found.append((index, f"literal {match.group(1)} -> {new}", mutated + line[len(code):]))
        if code.rstrip().endswith(";") and re.search(r"[A-Za-z]", code) and not re.match(r"\s*(return|int|unsigned|const|static)\b", code):
            found.append((index, "delete statement", "\n"))
    return found


def run(command, cwd, timeout):
    try:
        return subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return None


class Worker:
    def __init__(self, root, repo, index, preset):
        self.dir = os.path.join(root, f"w{index}")
        self.preset = preset
        subprocess.run(["git", "clone", "-q", repo, self.dir], check=True)
        for command in (["cmake", "--preset", preset], ["cmake", "--build", "--preset", preset]):
            subprocess.run(command, cwd=self.dir, check=True, stdout=subprocess.DEVNULL)
        if run(["ctest", "--preset", preset], self.dir, 1200) != 0:
            sys.exit(f"the unmutated {preset} build fails its tests in {self.dir}")
        with open(os.path.join(self.dir, SOURCE)) as f:
            self.original = f.read()

    def test(self, index, mutated):
        lines = self.original.splitlines(keepends=True)
        lines[index] = mutated
        path = os.path.join(self.dir, SOURCE)
        with open(path, "w") as f:
            f.write("".join(lines))
        try:
            if run(["cmake", "--build", "--preset", self.preset], self.dir, 600) != 0:
                return "killed (does not build)"
            status = run(["ctest", "--preset", self.preset], self.dir, 600)
            return "survived" if status == 0 else "killed" if status else "killed (time-out)"
        finally:
            with open(path, "w") as f:
                f.write(self.original)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--preset", default="windows-64")
    arguments = parser.parse_args()
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with open(os.path.join(repo, SOURCE)) as f:
        lines = f.read().splitlines(keepends=True)
    candidates = mutants(lines)
    print(f"{SOURCE}: {len(candidates)} mutants, {arguments.workers} workers, {arguments.preset}")
    with tempfile.TemporaryDirectory() as root:
        with concurrent.futures.ThreadPoolExecutor(arguments.workers) as pool:
            workers = list(pool.map(lambda i: Worker(root, repo, i, arguments.preset),
                                    range(arguments.workers)))
        queue = list(enumerate(candidates))
        results = [None] * len(candidates)

        def drain(worker):
            while True:
                try:
                    number, (index, what, mutated) = queue.pop()
                except IndexError:
                    return
                results[number] = worker.test(index, mutated)
                print(f"{SOURCE}:{index + 1} {what}: {results[number]}", flush=True)

        with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
            list(pool.map(drain, workers))
    survivors = [(c, r) for c, r in zip(candidates, results) if r == "survived"]
    print(f"total {len(candidates)}, killed {len(candidates) - len(survivors)}, "
          f"survived {len(survivors)}")
    for (index, what, mutated), _ in survivors:
        print(f"  survived {SOURCE}:{index + 1} {what}: {mutated.strip() or '(deleted)'}")


if __name__ == "__main__":
    main()
