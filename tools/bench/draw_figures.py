#!/usr/bin/env python3
"""Draws a benchmark run's figures (the JSON file orn6bench --data writes) as a PNG.

    python3 tools/bench/draw_figures.py RUN.json RUN.png

Side by side: per configuration, the wake latency of both paths as cumulative
curves on a log time axis with the emulator clock's own wake-up intervals beside
them; the streaming thread's CPU per period of both paths as bars with the
driver/reference ratio; the copies as a share of memcpy. A soak: glitch events,
the host process's memory and its handles over time.
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

COLOURS = {"reference": "tab:blue", "driver": "tab:orange"}


def draw_latency(axis, config):
    for path in ("reference", "driver"):
        figures = config[path]
        quantiles = figures["wakeQuantilesUs"]
        if not quantiles:
            continue
        fractions = [i / (len(quantiles) - 1) for i in range(len(quantiles))]
        wake = figures["wakeUs"]
        label = f"{path}: p50 {wake['p50']:.0f}, p99 {wake['p99']:.0f} µs"
        axis.step([max(q, 1.0) for q in quantiles], fractions, where="post", color=COLOURS[path], label=label)
    clock = config["driver"]["clockIntervalUs"]
    for name, style in (("p50", ":"), ("p99", "--"), ("max", "-.")):
        if clock[name] > 0:
            axis.axvline(clock[name], color="grey", linestyle=style, linewidth=1,
                         label=f"emulator clock interval {name} {clock[name]} µs")
    axis.set_xscale("log")
    axis.set_ylim(0, 1.01)
    axis.set_xlabel("wake latency, µs (log)")
    axis.set_ylabel("fraction of periods")
    glitches = [config[p]["glitchEvents"] for p in ("reference", "driver")]
    axis.set_title(f"{config['name']}: {config['periodFrames']} frames at {config['unitRate']} Hz; "
                   f"glitch events {glitches[0]} / {glitches[1]}", fontsize=9)
    axis.grid(True, which="both", alpha=0.3)
    axis.legend(fontsize=6, loc="lower right")


def draw_cpu(axis, configs):
    names = [c["name"] for c in configs]
    positions = range(len(configs))
    width = 0.38
    reference = [c["reference"]["cpuUsPerPeriod"] for c in configs]
    driver = [c["driver"]["cpuUsPerPeriod"] for c in configs]
    axis.bar([p - width / 2 for p in positions], reference, width, color=COLOURS["reference"], label="reference")
    axis.bar([p + width / 2 for p in positions], driver, width, color=COLOURS["driver"], label="driver")
    for p, a, b in zip(positions, reference, driver):
        if a > 0:
            axis.annotate(f"{b / a:.2f}", (p, max(a, b)), textcoords="offset points", xytext=(0, 3),
                          ha="center", fontsize=8)
    axis.set_xticks(list(positions))
    axis.set_xticklabels(names, rotation=20, fontsize=8)
    axis.set_ylabel("streaming thread CPU per period, µs")
    axis.set_title("CPU per period (the number: driver / reference)", fontsize=9)
    axis.legend(fontsize=8)


def draw_copies(axis, copies):
    rows = {}
    for c in copies:
        rows.setdefault((c["bits"], c["path"], c["channels"]), []).append(min(c["inPercent"], c["outPercent"]))
    labels = []
    lows = []
    highs = []
    for (bits, path, channels), values in sorted(rows.items()):
        labels.append(f"{bits}b {channels}ch {path}")
        lows.append(min(values))
        highs.append(max(values))
    positions = range(len(labels))
    axis.bar(positions, highs, color="tab:green", alpha=0.35, label="best frame count")
    axis.bar(positions, lows, color="tab:green", label="worst frame count")
    axis.axhline(100 / 3, color="grey", linestyle="--", linewidth=1, label="a third of memcpy")
    axis.set_xticks(list(positions))
    axis.set_xticklabels(labels, rotation=60, fontsize=7, ha="right")
    axis.set_ylabel("% of memcpy (slower direction)")
    axis.set_title("the driver's copies, 64 to 2048 frames", fontsize=9)
    axis.legend(fontsize=7)


def draw_soak(axes, soak):
    events, usage = axes
    emulator = events.twinx()
    samples = soak["samples"]
    for path in ("reference", "driver"):
        points = [s for s in samples if s["path"] == path]
        if not points:
            continue
        minutes = [s["seconds"] / 60 for s in points]
        events.step([0] + minutes, [0] + [s["events"] for s in points], where="post", color=COLOURS[path],
                    label=f"{path}: glitch events")
        emulator.step([0] + minutes, [0] + [s["overruns"] + s["underruns"] for s in points], where="post",
                      color=COLOURS[path], linestyle=":", label=f"{path}: emulator overruns + underruns")
    emulator.set_ylabel("emulator overrun + underrun events (dotted)")
    emulator.set_ylim(bottom=0)
    title = f"soak {soak['config']}, slack {soak['slackMs']} ms" + (", busy core" if soak["busy"] else "")
    for totals in soak.get("totals", []):
        title += (f"\n{totals['path']}: {totals['events']} events in {totals['hours'] * 60:.0f} min, "
                  f"{totals['ratePerHour']:.1f}/h (95% {totals['rateLow']:.1f} to {totals['rateHigh']:.1f})")
    events.set_title(title, fontsize=9)
    events.set_xlabel("minutes")
    events.set_ylabel("events so far")
    events.set_ylim(bottom=0, top=max([1] + [s["events"] for s in samples]) * 1.1)
    events.yaxis.get_major_locator().set_params(integer=True)
    events.grid(True, alpha=0.3)
    lines = events.get_lines() + emulator.get_lines()
    events.legend(lines, [line.get_label() for line in lines], fontsize=7, loc="upper left")

    minutes = [s["seconds"] / 60 for s in samples]
    usage.plot(minutes, [s["privateKiB"] for s in samples], "o-", color="tab:purple", markersize=3,
               label="private memory, KiB")
    usage.set_xlabel("minutes")
    usage.set_ylabel("host process private memory, KiB")
    handles = usage.twinx()
    handles.plot(minutes, [s["handles"] for s in samples], "s--", color="tab:brown", markersize=3,
                 label="handles")
    handles.set_ylabel("handles")
    usage.set_title("the host process, measured at each report or after each round", fontsize=9)
    lines = usage.get_lines() + handles.get_lines()
    usage.legend(lines, [line.get_label() for line in lines], fontsize=7, loc="lower right")
    usage.grid(True, alpha=0.3)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: draw_figures.py RUN.json RUN.png")
    with open(sys.argv[1], encoding="utf-8") as file:
        run = json.load(file)
    configs = run.get("configs", [])
    copies = run.get("copies", [])
    soak = run.get("soak")
    # One row per two configurations, then a row of bars, then the soak.
    latency_rows = (len(configs) + 1) // 2
    rows = latency_rows + (1 if configs or copies else 0) + (1 if soak else 0)
    if rows == 0:
        sys.exit("draw_figures.py: the run has no figures")
    figure = plt.figure(figsize=(14, 4 * rows))
    grid = figure.add_gridspec(rows, 2)
    for i, config in enumerate(configs):
        draw_latency(figure.add_subplot(grid[i // 2, i % 2]), config)
    row = latency_rows
    if configs or copies:
        if configs:
            draw_cpu(figure.add_subplot(grid[row, 0]), configs)
        if copies:
            draw_copies(figure.add_subplot(grid[row, 1] if configs else grid[row, :]), copies)
        row += 1
    if soak:
        draw_soak((figure.add_subplot(grid[row, 0]), figure.add_subplot(grid[row, 1])), soak)
    title = f"orn6bench, {run['started']}"
    if configs or (soak and soak["mode"] == "side-by-side"):
        title += f": rounds of {run['roundSeconds']:.0f} s, emulator slack {run['slackMs']} ms"
        title += ", a second core kept busy" if run["busy"] else ""
    figure.suptitle(title)
    # Leave the top half inch to the title.
    figure.tight_layout(rect=(0, 0, 1, 1 - 0.5 / (4 * rows)))
    figure.savefig(sys.argv[2], dpi=80)


if __name__ == "__main__":
    main()
