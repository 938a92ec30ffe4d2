#!/usr/bin/env python3
"""Checks that the folders of src/ include one another one way only: each
folder may include the headers of the folders listed for it, which all stand
below it, and of no other. Prints each include that breaks this and exits 1.

    scripts/check-layers.py
"""
import pathlib
import re
import sys

# Each folder and the folders beneath it that it may use, lowest first.
BENEATH = {
    "common": set(),
    "protocol": set(),
    "settings": {"common", "protocol"},
    "ir_signal": set(),
    "lirc": {"common", "ir_signal"},
    "config": {"common", "protocol", "settings", "ir_signal", "lirc"},
    "gpio_sim": {"common"},
    "ir_output": {"common", "ir_signal", "lirc", "gpio_sim"},
    "ir_input": set(),
    "ir_codes": set(),
    "frame_reader": {"common", "protocol", "settings"},
    "encoder": {"protocol"},
    "mqtt": {"common", "config"},
    "emitter": {"common", "config", "ir_signal", "ir_codes", "lirc", "ir_output"},
    "tools": {"common", "protocol", "settings", "config", "ir_codes", "frame_reader"},
    "bridge": {"common", "protocol", "settings", "config", "ir_signal", "lirc", "ir_output",
               "ir_input", "frame_reader", "mqtt", "emitter"},
    "front_end": {"common", "protocol", "settings", "config", "ir_signal", "lirc", "ir_output",
                  "encoder", "mqtt", "emitter"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    home = {}
    for header in src.glob("*/*.h"):
        home.setdefault(header.name, set()).add(header.parent.name)
    faults = []
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in BENEATH:
            faults.append(f"src/{folder}/: a folder that has no place in the layers")
            continue
        allowed = BENEATH[folder] | {folder}
        for path in sorted((src / folder).glob("*.[ch]*")):
            for name in INCLUDE.findall(path.read_text()):
                owners = home.get(name)
                if owners is None:
                    faults.append(f"{path.relative_to(src.parent)}: \"{name}\" is no header of src/")
                elif folder not in owners and not owners & allowed:
                    faults.append(f"{path.relative_to(src.parent)}: includes \"{name}\" of "
                                  f"src/{'/, src/'.join(sorted(owners))}/, which src/{folder}/ "
                                  "stands beneath or beside")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
