#!/usr/bin/env python3
"""Runs every qorpanel command the README shows ($Q lines in its code
blocks), as written, in a scratch folder that looks like the source tree
after the main job: panels/ and build/ are the tree's own, out/gauges holds
this build's shipped .gau files. A command fails the test when it exits
non-zero or writes nothing it names with -o; `serve` must start, print its
address and end cleanly on SIGTERM."""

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
    """The $Q command lines of the README's code blocks, continuations joined
    and the blocks' variables (F=panels/...) put in."""
    commands, in_block, pending, variables = [], False, "", {}
    with open(readme, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if line.startswith("```"):
                in_block = not in_block
                continue
            if not in_block:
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
    return commands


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
    options = parser.parse_args()

    commands = readme_commands(os.path.join(options.source, "README.md"))
    if len(commands) < 5:
        print(f"README.md: found only {len(commands)} $Q commands; has its format changed?")
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="qor_readme_") as where:
        for name in ("panels", "build", "examples"):
            os.symlink(os.path.join(options.source, name), os.path.join(where, name))
        os.makedirs(os.path.join(where, "out"))
        os.symlink(os.path.abspath(options.gau_dir), os.path.join(where, "out", "gauges"))
        for line, arguments in commands:
            shown = f"README.md:{line}: qorpanel {' '.join(arguments)}"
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
    print(f"{len(commands) - len(failures)} of {len(commands)} README commands ran as written")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
