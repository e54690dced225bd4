#!/usr/bin/env python3
"""The manual page against the program: every command that `qorpanel --help`
lists has an entry under COMMANDS, and every option that `qorpanel <command>
--help` lists is described in that command's OPTIONS section (or, for the
options every panel command shares, under PANEL OPTIONS). A command or option
added to the program without a line in the manual fails here."""

import re
import subprocess
import sys


def help_of(qorpanel, *arguments):
    return subprocess.run([qorpanel, *arguments, "--help"], capture_output=True, text=True, check=True).stdout


def commands(qorpanel):
    listed = re.search(r"^subcommands:\n(.*?)(?:\n\s*\n|\Z)", help_of(qorpanel), re.MULTILINE | re.IGNORECASE | re.DOTALL)
    return re.findall(r"^\s+([a-z][a-z-]*)\s", listed.group(1), re.MULTILINE) if listed else []


def options(qorpanel, command):
    found = re.findall(r"^\s+(?:-\w,\s*)?(--[a-z][a-z-]*)", help_of(qorpanel, command), re.MULTILINE)
    return [option for option in found if option != "--help"]


def sections(man_page):
    """The page's sections by name, roff escapes (\\-) undone."""
    text = man_page.replace("\\-", "-")
    parts = re.split(r"^\.SH (.+)$", text, flags=re.MULTILINE)
    return {name.strip('"'): body for name, body in zip(parts[1::2], parts[2::2])}


def main():
    qorpanel, man_file = sys.argv[1], sys.argv[2]
    with open(man_file, encoding="utf-8") as page:
        by_name = sections(page.read())
    missing = []
    listed = commands(qorpanel)
    if len(listed) < 5:
        print(f"qorpanel --help lists only {listed}; has its format changed?")
        return 1
    for command in listed:
        if not re.search(rf"^\.B {re.escape(command)}$", by_name.get("COMMANDS", ""), re.MULTILINE):
            missing.append(f"command {command} under COMMANDS")
        described = by_name.get(f"{command.upper()} OPTIONS", "") + by_name.get("PANEL OPTIONS", "")
        for option in options(qorpanel, command):
            if not re.search(rf"^\.B\w* .*{re.escape(option)}(?![\w-])", described, re.MULTILINE):
                missing.append(f"{command} {option} under {command.upper()} OPTIONS or PANEL OPTIONS")
    for what in missing:
        print(f"{man_file}: no entry for {what}")
    print(f"{len(listed)} commands checked against {man_file}; {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
