#!/usr/bin/env python3
"""Sums up the campaigns in build/fuzz/logs/TARGET.log as a Markdown table.

    python3 fuzz/campaign_report.py [TARGET ...]

A log holds every libFuzzer process campaign.sh started for the target, each
beginning with its "INFO: Seed:" line. Per target: the processes, executions
and seconds over all of them (a process stopped from outside is counted up to
its last status line), the edges and features the last process reached, its
corpus, and where in the last process an edge was last found, which tells
whether the campaign had stopped finding new code when it ended.
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LOGS = ROOT / "build/fuzz/logs"
ARTIFACTS = ROOT / "build/fuzz/artifacts"

STATUS = re.compile(r"^#(\d+)\s+(\w+)\s+cov: (\d+) ft: (\d+) corp: (\d+)/\S+.*?exec/s: (\d+)")
DONE = re.compile(r"^Done (\d+) runs in (\d+) second")


class Process:
    def __init__(self):
        self.execs = 0
        self.seconds = 0
        self.done = False
        self.inited_cov = None
        self.cov = 0
        self.ft = 0
        self.corpus = 0
        self.exec_per_sec = 0
        self.last_new_edge_at = 0

    def status(self, execs, kind, cov, ft, corpus, exec_per_sec):
        if kind == "INITED":
            self.inited_cov = cov
        elif cov > self.cov and self.inited_cov is not None:
            self.last_new_edge_at = execs
        self.execs, self.cov, self.ft, self.corpus = execs, max(self.cov, cov), ft, corpus
        if exec_per_sec:
            self.exec_per_sec = exec_per_sec


def read_log(path):
    processes = []
    for line in path.read_text(errors="replace").splitlines():
        if line.startswith("INFO: Seed:"):
            processes.append(Process())
            continue
        if not processes:
            continue
        p = processes[-1]
        m = STATUS.match(line)
        if m:
            p.status(int(m[1]), m[2], *(int(m[i]) for i in range(3, 7)))
            continue
        m = DONE.match(line)
        if m:
            p.execs, p.seconds, p.done = int(m[1]), int(m[2]), True
    for p in processes:
        if not p.done and p.exec_per_sec:
            p.seconds = p.execs // p.exec_per_sec
    # A process that never got past loading its corpus tells nothing.
    return [p for p in processes if p.inited_cov is not None]


def minutes(seconds):
    return f"{seconds / 60:.0f} min" if seconds >= 60 else f"{seconds} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("targets", nargs="*")
    args = parser.parse_args()
    targets = args.targets or sorted(p.stem for p in LOGS.glob("fuzz_*.log"))
    print("| target | processes | executions | time | edges | features | corpus | last new edge (last process) | crash files |")
    print("|---|---:|---:|---:|---:|---:|---:|---|---:|")
    for target in targets:
        log = LOGS / f"{target}.log"
        if not log.exists():
            print(f"no log for {target}", file=sys.stderr)
            continue
        processes = read_log(log)
        if not processes:
            continue
        last = processes[-1]
        execs = sum(p.execs for p in processes)
        seconds = sum(p.seconds for p in processes)
        crashes = len(list((ARTIFACTS / target).glob("*"))) if (ARTIFACTS / target).is_dir() else 0
        if last.last_new_edge_at == 0:
            plateau = f"none in {last.execs:,} runs"
        else:
            plateau = f"run {last.last_new_edge_at:,} of {last.execs:,}"
        print(f"| `{target}` | {len(processes)} | {execs:,} | {minutes(seconds)} | {last.cov} | {last.ft} | "
              f"{last.corpus} | {plateau} | {crashes} |")


if __name__ == "__main__":
    main()
