#!/usr/bin/env python3
"""The commands of the documents still work as written.

Reads README.md and docs/*.md. Every fenced block carries a language. In a
block marked sh, each line must parse (bash -n), and each command must name
something that exists, with options that exist:

- a script of the tree (scripts/demo.sh, .ci/run, python3 tools/...py): the
  file exists, and each option it is given appears in its text;
- a program of a build folder (build*/DIR/NAME): DIR/CMakeLists.txt makes
  NAME; the two daemons' options appear in their -h output, other programs'
  in their sources;
- the installed daemons (SorelMarlo, SorelPellin): options as in -h;
- cmake -DNAME=...: NAME is set or read by the tree's CMake files;
- VAR=value in front of a command, for a SOREL_ variable: something in the
  tree reads it;
- any other command: one of the outside tools the documents may name.

A block marked json must parse; in a block marked text, a line "topic {...}"
must carry a JSON object.

Usage: check-doc-commands.py SOURCE_DIR SORELMARLO SORELPELLIN
       check-doc-commands.py --selftest SOURCE_DIR SORELMARLO SORELPELLIN
Prints each problem with its file and line; exit 1 if any.
"""
import glob
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# Outside tools the documents may tell a reader to run.
OUTSIDE = {
    "apt-get", "cmake", "curl", "cpack", "ctest", "editor", "journalctl", "man", "mosquitto_pub", "mosquitto_sub", "nc",
    "python3", "socat", "sudo", "systemctl", "systemd-analyze", "taskset", "cd", "env",
}
DAEMONS = ("SorelMarlo", "SorelPellin")
OPERATORS = {"&&", "||", ";", "|", "(", ")", "&", ";;"}
FENCE = re.compile(r"^```(\S*)\s*$")


def blocks(path):
    """(language, first line number, lines) of each fenced block."""
    out, lang, start, body = [], None, 0, []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            m = FENCE.match(line.rstrip("\n"))
            if m and lang is None:
                lang, start, body = m.group(1), n, []
            elif line.rstrip() == "```" and lang is not None:
                out.append((lang, start, body))
                lang = None
            elif lang is not None:
                body.append(line.rstrip("\n"))
    return out


def simple_commands(line):
    """The simple commands of one shell line, as lists of words."""
    lex = shlex.shlex(line, posix=True, punctuation_chars=";&|()")
    lex.whitespace_split = True
    lex.commenters = "#"
    cmds, cur = [], []
    for tok in lex:
        if tok in OPERATORS:
            if cur:
                cmds.append(cur)
            cur = []
        else:
            cur.append(tok)
    if cur:
        cmds.append(cur)
    return cmds


class Checker:
    def __init__(self, src, daemons):
        self.src = src
        self.daemons = daemons  # name -> path of the built program
        self.problems = []
        self._help = {}
        self._tree = None
        cmake_files = [os.path.join(src, "CMakeLists.txt")] + glob.glob(os.path.join(src, "cmake", "*.cmake")) + \
            glob.glob(os.path.join(src, "*", "**", "CMakeLists.txt"), recursive=True) + \
            glob.glob(os.path.join(src, "*", "*.cmake"))
        self.cmake_text = "".join(read(p) for p in cmake_files if "/build" not in p[len(src):])

    def problem(self, where, text):
        self.problems.append("%s: %s" % (where, text))

    def tree_text(self):
        """Everything that may read a SOREL_ variable."""
        if self._tree is None:
            parts = []
            for d in ("scripts", "src", "tests", "fuzz", "bench", "tools", ".ci"):
                for p in glob.glob(os.path.join(self.src, d, "**", "*"), recursive=True):
                    # Not this checker, whose self-test names variables nothing reads.
                    if os.path.isfile(p) and "/corpus/" not in p and os.path.abspath(p) != os.path.abspath(__file__):
                        parts.append(read(p))
            parts.append(self.cmake_text)
            self._tree = "".join(parts)
        return self._tree

    def help_of(self, name):
        if name not in self._help:
            r = subprocess.run([self.daemons[name], "-h"], capture_output=True, text=True, timeout=30)
            self._help[name] = r.stdout + r.stderr
        return self._help[name]

    def options(self, words):
        return [w.split("=", 1)[0] for w in words if w.startswith("-") and w != "-"]

    def check_options(self, where, what, opts, text):
        for o in opts:
            if not re.search(r"(?<![\w-])" + re.escape(o) + r"(?![\w-])", text):
                self.problem(where, "%s has no option %s" % (what, o))

    def check_command(self, where, words):
        while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
            name = words[0].split("=", 1)[0]
            if name.startswith("SOREL_") and not re.search(r"\b%s\b" % name, self.tree_text()):
                self.problem(where, "nothing in the tree reads %s" % name)
            words = words[1:]
        if words[:1] in (["sudo"], ["env"]):
            words = words[1:]
        if not words:
            return
        cmd, args = words[0], words[1:]
        if cmd == "python3" and args and not args[0].startswith("-"):
            cmd, args = args[0], args[1:]
        if cmd in DAEMONS:
            self.check_options(where, cmd, self.options(args), self.help_of(cmd))
        elif re.match(r"^build[^/]*/", cmd):
            self.check_built(where, cmd, args)
        elif "/" in cmd and not cmd.startswith("/"):
            path = os.path.join(self.src, cmd)
            if not os.path.isfile(path):
                self.problem(where, "%s does not exist" % cmd)
            elif not os.access(path, os.X_OK) and not cmd.endswith(".py"):
                self.problem(where, "%s is not executable" % cmd)
            else:
                self.check_options(where, cmd, self.options(args), read(path))
        elif cmd.startswith("/"):
            pass  # an installed path outside the tree
        elif cmd not in OUTSIDE:
            self.problem(where, "unknown command %s" % cmd)
        if cmd == "cmake":
            for a in args:
                m = re.match(r"^-D([A-Za-z0-9_]+)=", a)
                if m and not m.group(1).startswith("CMAKE_") and m.group(1) not in self.cmake_text:
                    self.problem(where, "no CMake option %s" % m.group(1))

    def check_built(self, where, cmd, args):
        parts = cmd.split("/")
        name, folder = parts[-1], "/".join(parts[1:-1])
        lists = os.path.join(self.src, folder, "CMakeLists.txt")
        text = read(lists) if os.path.isfile(lists) else ""
        made = re.search(r"\b%s\b" % re.escape(name), text) or (
            name.startswith("sorel_") and "sorel_${" in text and re.search(r"\b%s\b" % re.escape(name[6:]), text))
        if not made:
            self.problem(where, "%s/CMakeLists.txt makes no %s" % (folder or ".", name))
            return
        if name in DAEMONS:
            self.check_options(where, name, self.options(args), self.help_of(name))
        else:
            sources = "".join(read(p) for p in glob.glob(os.path.join(self.src, folder, "*.cpp")))
            self.check_options(where, name, self.options(args), sources)

    def check_file(self, path):
        rel = os.path.relpath(path, self.src)
        for lang, start, body in blocks(path):
            if not lang:
                self.problem("%s:%d" % (rel, start), "a fenced block without a language")
            elif lang == "sh":
                self.check_shell(rel, start, body)
            elif lang == "json":
                try:
                    json.loads("\n".join(body))
                except ValueError as e:
                    self.problem("%s:%d" % (rel, start), "JSON does not parse: %s" % e)
            elif lang == "text":
                for i, line in enumerate(body, start + 1):
                    topic, _, payload = line.partition(" ")
                    if "/" in topic and payload.startswith("{"):
                        try:
                            json.loads(payload)
                        except ValueError as e:
                            self.problem("%s:%d" % (rel, i), "payload does not parse: %s" % e)

    def check_shell(self, rel, start, body):
        for i, line in enumerate(body, start + 1):
            where = "%s:%d" % (rel, i)
            r = subprocess.run(["bash", "-n"], input=line + "\n", capture_output=True, text=True)
            if r.returncode != 0:
                self.problem(where, "does not parse: %s" % r.stderr.strip())
                continue
            try:
                cmds = simple_commands(line)
            except ValueError as e:
                self.problem(where, "cannot be split into commands: %s" % e)
                continue
            for words in cmds:
                self.check_command(where, words)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def documents(src):
    return [os.path.join(src, "README.md")] + sorted(glob.glob(os.path.join(src, "docs", "*.md")))


def selftest(src, daemons):
    """Each planted fault is reported, and the well-formed lines are not."""
    doc = """```sh
scripts/demo.sh --once
scripts/demo.sh --no-such-option
scripts/no-such-script.sh
build/src/SorelMarlo --check-config
build/src/SorelMarlo --no-such-option
build/src/no_such_program
cmake -S . -B build -DSOREL_NO_SUCH_OPTION=ON
SOREL_NO_SUCH_VARIABLE=1 scripts/demo.sh
no-such-tool --x
echo "unterminated
```
```
unlabelled
```
```json
{"a": }
```
```text
a/b {"c":
```
"""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "doc.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write(doc)
        c = Checker(src, daemons)
        c.check_file(path)
    want = ["--no-such-option", "no-such-script.sh does not exist", "SorelMarlo has no option --no-such-option",
            "makes no no_such_program", "no CMake option SOREL_NO_SUCH_OPTION", "SOREL_NO_SUCH_VARIABLE",
            "unknown command no-such-tool", "does not parse", "without a language", "JSON does not parse",
            "payload does not parse"]
    status = 0
    for w in want:
        if not any(w in p for p in c.problems):
            print("selftest: not reported: %s" % w, file=sys.stderr)
            status = 1
    for line in (2, 5):
        if any(p.startswith("%s:%d:" % (os.path.relpath(path, src), line)) for p in c.problems):
            print("selftest: a well-formed line was reported: %d" % line, file=sys.stderr)
            status = 1
    if len(c.problems) != len(want):
        print("selftest: %d problems for %d faults:\n  %s" % (len(c.problems), len(want), "\n  ".join(c.problems)),
              file=sys.stderr)
        status = 1
    return status


def main(argv):
    test = argv[:1] == ["--selftest"]
    if test:
        argv = argv[1:]
    if len(argv) != 3:
        sys.exit(__doc__)
    src = os.path.abspath(argv[0])
    daemons = dict(zip(DAEMONS, argv[1:]))
    if test:
        return selftest(src, daemons)
    c = Checker(src, daemons)
    for path in documents(src):
        c.check_file(path)
    for p in c.problems:
        print(p, file=sys.stderr)
    return 1 if c.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
