#!/usr/bin/env python3
"""Summary of benchmark JSON files against the benchmark table in docs/performance.md.

The table rows read `| <case> | <real-time factor> |`; cases missing
there show no change."""
import json
import re
import sys


def readme_figures(path):
    figures = {}
    row = re.compile(r"^\|\s*`?([A-Za-z][\w/:.]*)`?\s*\|\s*([0-9.]+)\s*x?\s*\|")
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = row.match(line.strip())
            if m:
                figures[m.group(1)] = float(m.group(2))
    return figures


def main():
    figures = readme_figures(sys.argv[1])
    rows = []
    for path in sys.argv[2:]:
        with open(path, encoding="utf-8") as f:
            for b in json.load(f).get("benchmarks", []):
                if "realtime_x" not in b:
                    continue
                name = b["name"]
                x = b["realtime_x"]
                extra = ""
                if "worst_us" in b:
                    extra = f"worst block {b['worst_us']:.0f} us, mean {b['mean_us']:.1f} us"
                before = figures.get(name)
                change = f"{100.0 * (x / before - 1.0):+.0f} %" if before else "-"
                rows.append((name, x, before, change, extra))
    width = max([len(r[0]) for r in rows] + [5])
    print()
    print(f"{'block':<{width}}  {'x real time':>11}  {'docs':>8}  {'change':>7}")
    for name, x, before, change, extra in rows:
        readme = f"{before:.0f}" if before else "-"
        print(f"{name:<{width}}  {x:>11.0f}  {readme:>8}  {change:>7}  {extra}".rstrip())


if __name__ == "__main__":
    main()
