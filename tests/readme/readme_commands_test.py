#!/usr/bin/env python3
"""Runs every qorpanel command a document shows ($Q lines in its code
blocks; README.md unless --doc names another), as written, in a scratch
folder that looks like the source tree after the main job: panels/ and
build/ are the tree's own, out/gauges holds this build's shipped .gau files.
A command fails the test when it exits non-zero or writes nothing it names
with -o; `serve` must start, print its address and end cleanly on SIGTERM.
A code block announced by `<!-- runs as written -->` is run whole, as one
shell script with $Q set to the program, and must exit 0."""

import argparse
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time


def readme_commands(readme):
    """The $Q command lines of the document's code blocks, continuations joined
    and the blocks' variables (F=panels/...) put in; and the blocks to run
    whole, as (first line, script)."""
    commands, in_block, pending, variables = [], False, "", {}
    scripts, announced, script = [], False, None
    with open(readme, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if line.startswith("```"):
                in_block = not in_block
                if in_block and announced:
                    script = (number + 1, "")
                elif not in_block and script:
                    scripts.append(script)
                    script = None
                announced = False
                continue
            if not in_block:
                announced = line.strip() == "<!-- runs as written -->" or (announced and not line.strip())
                continue
            if script:
                script = (script[0], script[1] + line)
                continue
            text = line.rstrip("\n")
            if pending:
                text = pending + " " + text.strip()
                pending = ""
            elif not text.startswith("$Q "):
                assignment = re.fullmatch(r"([A-Z_]+)=(\S+)(\s+#.*)?", text.strip())
                if assignment and assignment.group(1) != "Q":
                    variables[assignment.group(1)] = assignment.group(2)
                continue
            if text.endswith("\\"):
                pending = text[:-1].rstrip()
                continue
            # A comment after the command is for the reader.
            command = re.sub(r"\s+#.*$", "", text)
            command = re.sub(r"\$([A-Z_]+)", lambda m: variables.get(m.group(1), m.group(0)) if m.group(1) != "Q"
                             else m.group(0), command)
            commands.append((number, shlex.split(command)[1:]))
    return commands, scripts


def output_of(arguments):
    for flag in ("-o", "--output"):
        if flag in arguments:
            return arguments[arguments.index(flag) + 1]
    return None


def free_port(kind):
    """A port nothing on this machine holds now, of the socket kind given."""
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def on_free_ports(arguments):
    """The command as written, but its listening and feed ports moved to ports
    found free: another program on the machine may hold the README's."""
    moved = list(arguments)
    if "--port" in moved:
        moved[moved.index("--port") + 1] = str(free_port(socket.SOCK_STREAM))
    else:
        moved += ["--port", str(free_port(socket.SOCK_STREAM))]
    for index, value in enumerate(moved):
        if value.startswith("udp:") and value[4:].isdigit():
            moved[index] = f"udp:{free_port(socket.SOCK_DGRAM)}"
    return moved


def run_serve(qorpanel, arguments, where):
    arguments = on_free_ports(arguments)
    process = subprocess.Popen([qorpanel] + arguments, cwd=where, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    said = ""
    deadline = time.monotonic() + 30
    try:
        while "http://" not in said and time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line:
                break
            said += line
        if "http://" not in said:
            return f"did not print its address: {said!r}"
        process.send_signal(signal.SIGTERM)
        rest, _ = process.communicate(timeout=10)
        if process.returncode != 0:
            return f"exit {process.returncode} after SIGTERM: {said + rest!r}"
        return None
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qorpanel", required=True)
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--gau-dir", required=True, help="this build's .gau files")
    parser.add_argument("--doc", default="README.md", help="the document, relative to the source tree")
    options = parser.parse_args()

    doc = options.doc
    commands, scripts = readme_commands(os.path.join(options.source, doc))
    if len(commands) + len(scripts) < 3:
        print(f"{doc}: found only {len(commands)} $Q commands; has its format changed?")
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="qor_readme_") as where:
        for name in ("panels", "build", "examples"):
            os.symlink(os.path.join(options.source, name), os.path.join(where, name))
        os.makedirs(os.path.join(where, "out"))
        os.symlink(os.path.abspath(options.gau_dir), os.path.join(where, "out", "gauges"))
        for line, script in scripts:
            shown = f"{doc}:{line}: the block run as written"
            run = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=where, capture_output=True,
                                 text=True, timeout=600, env=dict(os.environ, Q=options.qorpanel))
            problem = f"exit {run.returncode}: {(run.stderr or run.stdout).strip()[-600:]}" if run.returncode else None
            print(("FAIL " if problem else "ok   ") + shown + (f"\n     {problem}" if problem else ""))
            if problem:
                failures.append(shown)
        for line, arguments in commands:
            shown = f"{doc}:{line}: qorpanel {' '.join(arguments)}"
            if arguments and arguments[0] == "serve":
                problem = run_serve(options.qorpanel, arguments, where)
            else:
                run = subprocess.run([options.qorpanel] + arguments, cwd=where, capture_output=True,
                                     text=True, timeout=600)
                problem = None
                if run.returncode != 0:
                    problem = f"exit {run.returncode}: {(run.stderr or run.stdout).strip()[-600:]}"
                elif output_of(arguments) and not os.path.getsize(os.path.join(where, output_of(arguments))):
                    problem = f"{output_of(arguments)} is empty"
            print(("FAIL " if problem else "ok   ") + shown + (f"\n     {problem}" if problem else ""))
            sys.stdout.flush()
            if problem:
                failures.append(shown)
    total = len(commands) + len(scripts)
    print(f"{total - len(failures)} of {total} commands and blocks of {doc} ran as written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
