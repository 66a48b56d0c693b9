#!/usr/bin/env python3
"""Prints KWin 6's output settings (kwinoutputconfig.json, as System Settings writes them)
for the one output of a nested KWin at a scale: kwin_output_config.py SCALE WIDTHxHEIGHT.

The nested output has no EDID; KWin then knows it by its connector's name."""
import json
import sys

# The connector name of a KWin nested in an X server's window.
NESTED_CONNECTOR = "X11-1"


def main():
    scale = float(sys.argv[1])
    width, height = (int(side) for side in sys.argv[2].split("x"))
    output = {
        "connectorName": NESTED_CONNECTOR,
        "mode": {"width": width, "height": height, "refreshRate": 60000},
        "scale": scale,
        "transform": "Normal",
    }
    setup = {
        "lidClosed": False,
        "outputs": [{"enabled": True, "outputIndex": 0, "position": {"x": 0, "y": 0}, "priority": 0}],
    }
    json.dump([{"name": "outputs", "data": [output]}, {"name": "setups", "data": [setup]}], sys.stdout, indent=4)
    print()


if __name__ == "__main__":
    main()
