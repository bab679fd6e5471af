#!/usr/bin/python3
"""Before/after table from alternating runs of two vdspeed builds.

Usage: vdpairs.py DIR N

DIR holds before1.txt .. beforeN.txt and after1.txt .. afterN.txt, the
outputs of the two builds run one after the other, pair by pair, on the same
core.  Each figure is the median over the pairs; the ratio after/before is
taken within each pair (the two runs of a pair saw the same state of a shared
machine) and given with its quartiles.
"""
import statistics
import sys


def parse(path):
    rows = {}
    with open(path) as f:
        for line in f:
            if line.startswith(("Medians", "problem")):
                continue
            name, rest = line[:14].strip(), line[14:].split()
            row = dict(calls=int(rest[1]), tohit=float(rest[4]), eng=float(rest[6]))
            if len(rest) > 9:
                row["hitr"] = float(rest[9])
            rows[(name, rest[0])] = row
    return rows


def quartiles(v):
    v = sorted(v)
    k = len(v) // 4
    return v[k], v[-1 - k]


def main():
    d, n = sys.argv[1], int(sys.argv[2])
    before = [parse(f"{d}/before{t}.txt") for t in range(1, n + 1)]
    after = [parse(f"{d}/after{t}.txt") for t in range(1, n + 1)]
    med = statistics.median
    print(f"{n} pairs; medians over the pairs, [quartiles]")
    print(f"{'problem':14s} {'calls':>6s} {'ns before':>9s} {'ns after':>9s} "
          f"{'after/before':>20s} {'GSL ns':>7s} {'hit V/G after':>21s} {'hit V/G before':>14s}")
    for key in after[0]:
        if key[1] != "Veldan":
            continue
        eb = [b[key]["eng"] for b in before]
        ea = [a[key]["eng"] for a in after]
        r = [x / y for x, y in zip(ea, eb)]
        lo, hi = quartiles(r)
        line = (f"{key[0]:14s} {after[0][key]['calls']:6d} {med(eb):9.1f} {med(ea):9.1f} "
                f"{med(r):8.2f} [{lo:.2f}..{hi:.2f}]")
        gsl = (key[0], "GSL")
        if gsl in after[0]:
            h = [a[key]["hitr"] for a in after]
            hb = [b[key]["tohit"] / b[gsl]["tohit"] for b in before]
            hlo, hhi = quartiles(h)
            line += (f" {med([a[gsl]['eng'] for a in after]):7.1f} {med(h):8.2f} "
                     f"[{hlo:.2f}..{hhi:.2f}] {med(hb):14.2f}")
        print(line)


if __name__ == "__main__":
    main()
