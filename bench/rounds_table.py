#!/usr/bin/env python3
"""The table that ends bench/vault_commands and bench/vault_walks.

Both time their commands in rounds of a few runs each, every command of a row in every round,
so that a change in the machine's load falls on ours and the peer alike. Each round is one
hyperfine JSON file named GROUP-ROUND.json in DIR; a GROUP ending in a number names the entries
of the vault it ran on.

  rounds_table.py DIR 'GROUP|OURS|PEER' ...   a row of ours against the peer (means, medians,
                                              ratios ours / peer)
  rounds_table.py DIR 'GROUP|OURS|'           a row of ours alone

With --host FILE (first lines of /proc/stat, taken before and after each timed stretch), a last
line says how much of the time the processors had work the host ran other guests instead
(steal): it slows ours and the peers alike, but a program on many threads the most.
"""
import json
import pathlib
import re
import statistics
import sys


def load(directory):
    times = {}
    for path in sorted(pathlib.Path(directory).glob("*.json")):
        group = path.stem.rsplit("-", 1)[0]
        for result in json.loads(path.read_text())["results"]:
            times.setdefault(group, {}).setdefault(result["command"], []).extend(result["times"])
    return times


def processor_times(line):
    # user nice system idle iowait irq softirq steal: guest time is counted in user already.
    return [int(field) for field in line.split()[1:9]]


def host_line(path):
    with open(path) as lines:
        samples = [processor_times(line) for line in lines if line.startswith("cpu ")]
    spent = [0] * 8
    for before, after in zip(samples[0::2], samples[1::2]):
        spent = [s + b - a for s, a, b in zip(spent, before, after)]
    # Of the time the processors had work, the share the host ran other guests instead.
    working = sum(spent) - spent[3] - spent[4]
    return f"host steal while timing: {100 * spent[7] / (working or 1):.0f}% of the working time"


def main():
    args = sys.argv[1:]
    host = None
    if args[:1] == ["--host"]:
        host, args = args[1], args[2:]
    times = load(args[0])
    rows = [spec.split("|") for spec in args[1:]]
    labels = [ours + (" vs " + peer if peer else "") for _, ours, peer in rows]
    width = max(len("row"), *map(len, labels)) + 2
    print(f"\n{'row':<{width}}{'entries':>8}{'ours ms':>9}{'peer ms':>9}{'ratio':>7}"
          f"{'ours med':>10}{'peer med':>10}{'ratio':>7}")
    for (group, ours, peer), label in zip(rows, labels):
        by_command = times[group]
        size = re.search(r"(\d+)$", group)
        mine = by_command[ours]
        mean, median = statistics.mean(mine) * 1e3, statistics.median(mine) * 1e3
        line = f"{label:<{width}}{size.group(1) if size else '':>8}"
        if not peer:
            print(f"{line}{mean:>9.1f}{'':>16}{median:>10.1f}")
            continue
        theirs = by_command[peer]
        peer_mean, peer_median = statistics.mean(theirs) * 1e3, statistics.median(theirs) * 1e3
        print(f"{line}{mean:>9.1f}{peer_mean:>9.1f}{mean / peer_mean:>7.2f}"
              f"{median:>10.1f}{peer_median:>10.1f}{median / peer_median:>7.2f}")
    if host:
        print(host_line(host))


if __name__ == "__main__":
    main()
