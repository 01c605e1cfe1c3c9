#!/usr/bin/env python3
"""Draws a benchmark run's figures (the JSON file orn6bench --data writes) as a PNG.

    python3 tools/bench/draw_figures.py RUN.json RUN.png

Side by side: per configuration a panel with the wake latency of both paths as
tail curves (the fraction of periods that woke later than a time, log-log),
the panels sharing their axes; below, the streaming thread's CPU per period of
both paths with the ratio driver/reference, and the copies as a share of memcpy.
The cost curve (--scale): CPU per period against channels, one unit and joined
units, with the ratio to the reference, and the wake latency against channels.
A soak: glitch events, the emulator's overruns and underruns, the host
process's memory and its handles, each in a panel of its own; the rounds of a
side-by-side soak as two series.
"""
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FixedLocator, NullFormatter, ScalarFormatter  # noqa: E402

COLOURS = {"reference": "tab:blue", "driver": "tab:orange", "engine": "tab:red"}
CLOCK_STYLES = (("p50", ":"), ("p99", "--"), ("max", "-."))


def second_path(config):
    return config.get("driverPath", "driver")


def tail_points(figures):
    points = figures.get("wakeTailUs", [])
    return [max(p[0], 1.0) for p in points], [p[1] for p in points]


def draw_tail(axis, config):
    for path in ("reference", "driver"):
        latency, fraction = tail_points(config[path])
        if latency:
            axis.step(latency, fraction, where="post", color=COLOURS[path], linewidth=1.4)
    clock = config["driver"]["clockIntervalUs"]
    for name, style in CLOCK_STYLES:
        if clock[name] > 0:
            axis.axvline(clock[name], color="grey", linestyle=style, linewidth=1)
    glitches = [config[p]["glitchEvents"] for p in ("reference", "driver")]
    wake = [config[p]["wakeUs"] for p in ("reference", "driver")]
    axis.set_title(f"{config['name']}: {config['periodFrames']} frames at {config['unitRate']} Hz\n"
                   f"p99 {wake[0]['p99']:.0f} / {wake[1]['p99']:.0f} µs, glitch events {glitches[0]} / {glitches[1]}",
                   fontsize=9)
    axis.grid(True, which="major", alpha=0.3)


def tail_legend(figure, top):
    handles = [plt.Line2D([], [], color=COLOURS["reference"], label="reference (bare consumer)"),
               plt.Line2D([], [], color=COLOURS["driver"], label="driver")]
    handles += [plt.Line2D([], [], color="grey", linestyle=style, label=f"emulator clock interval {name}")
                for name, style in CLOCK_STYLES]
    figure.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, top), ncol=5, fontsize=9,
                  frameon=False)


def draw_tails(figure, grid, configs, columns):
    shared = None
    axes = []
    for i, config in enumerate(configs):
        axis = figure.add_subplot(grid[i // columns, i % columns], sharex=shared, sharey=shared)
        shared = shared or axis
        draw_tail(axis, config)
        axes.append(axis)
    shared.set_xscale("log")
    shared.set_yscale("log")
    periods = max(c[p]["periods"] for c in configs for p in ("reference", "driver"))
    shared.set_ylim(0.5 / max(periods, 2), 1.5)
    for i, axis in enumerate(axes):
        if i % columns == 0:
            axis.set_ylabel("fraction of periods\nlater than t")
        if i // columns == (len(configs) - 1) // columns:
            axis.set_xlabel("wake latency t, µs")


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
    axis.set_xticklabels(names, rotation=25, fontsize=8, ha="right")
    axis.set_ylabel("streaming thread CPU\nper period, µs")
    # Headroom above the bars for the ratios and the legend.
    axis.set_ylim(0, max(reference + driver + [1]) * 1.45)
    axis.set_title("CPU per period (above each pair: driver / reference)", fontsize=9)
    axis.legend(fontsize=8, loc="upper right", ncol=2, frameon=False)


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
    axis.set_ylabel("% of memcpy\n(slower direction)")
    axis.set_ylim(0, max(highs + [100 / 3]) * 1.4)
    axis.set_title("the driver's copies, 64 to 2048 frames", fontsize=9)
    axis.legend(fontsize=8, loc="upper right", ncol=3, frameon=False)


def draw_side_by_side(run):
    configs = run.get("configs", [])
    copies = run.get("copies", [])
    columns = 4 if len(configs) > 4 else max(len(configs), 2)
    tail_rows = (len(configs) + columns - 1) // columns
    heights = [3.4] * tail_rows + [4.4]
    height = sum(heights) + 1.6
    figure = plt.figure(figsize=(16, height))
    grid = figure.add_gridspec(len(heights), columns, height_ratios=heights, hspace=0.6, wspace=0.25,
                               top=1 - 1.4 / height, bottom=1.1 / height, left=0.07, right=0.98)
    if configs:
        draw_tails(figure, grid, configs, columns)
        tail_legend(figure, 1 - 0.45 / height)
    half = columns // 2
    if configs:
        draw_cpu(figure.add_subplot(grid[tail_rows, :half] if copies or len(configs) < 4 else grid[tail_rows, :]),
                 configs)
    if copies:
        draw_copies(figure.add_subplot(grid[tail_rows, half:] if configs else grid[tail_rows, :]), copies)
    return figure


def draw_scale(run):
    configs = run["configs"]
    figure, (cpu, ratio, wake) = plt.subplots(1, 3, figsize=(16, 5.2))
    series = [("one unit", "driver", "o"), ("1, 2 and 4 joined units of 16 channels", "engine", "s")]
    all_ratios = []
    labels = {}  # channels: (ratio, colour) of each series
    for label, path, marker in series:
        rows = sorted((c for c in configs if c["driverPath"] == path), key=lambda c: c["totalChannels"])
        if not rows:
            continue
        channels = [c["totalChannels"] for c in rows]
        reference = [c["reference"]["cpuUsPerPeriod"] for c in rows]
        second = [c["driver"]["cpuUsPerPeriod"] for c in rows]
        name = "driver" if path == "driver" else "driver's engine"
        cpu.plot(channels, reference, marker=marker, color=COLOURS["reference"],
                 linestyle="-" if path == "driver" else "--", label=f"reference, {label}")
        cpu.plot(channels, second, marker=marker, color=COLOURS[path],
                 linestyle="-" if path == "driver" else "--", label=f"{name}, {label}")
        ratios = [b / a if a > 0 and b > 0 else math.nan for a, b in zip(reference, second)]
        all_ratios += [r for r in ratios if not math.isnan(r)]
        ratio.plot(channels, ratios, marker=marker, color=COLOURS[path],
                   linestyle="-" if path == "driver" else "--", label=f"{name} / reference, {label}")
        for c, value in zip(rows, ratios):
            if not math.isnan(value):
                labels.setdefault(c["totalChannels"], []).append((value, COLOURS[path]))
        for p, style in (("reference", ":"), ("driver", "-")):
            wake.plot(channels, [c[p]["wakeUs"]["p99"] for c in rows], marker=marker, linestyle=style,
                      color=COLOURS[p if p == "reference" else path],
                      label=f"{'reference' if p == 'reference' else name} p99, {label}")
    # Where two series meet at a channel count, the higher ratio is written above its point, the other below.
    for channels, values in labels.items():
        highest = max(v for v, _ in values)
        for value, colour in values:
            ratio.annotate(f"{value:.2f}", (channels, value), textcoords="offset points",
                           xytext=(0, 7 if value == highest else -13), ha="center", fontsize=8, color=colour)
    ticks = sorted({c["totalChannels"] for c in configs})
    for axis in (cpu, ratio, wake):
        axis.set_xscale("log", base=2)
        axis.xaxis.set_major_locator(FixedLocator(ticks))
        axis.xaxis.set_major_formatter(ScalarFormatter())
        axis.xaxis.set_minor_formatter(NullFormatter())
        axis.set_xlabel("channels each way (all units)")
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize=8, loc="upper center", bbox_to_anchor=(0.5, -0.16), frameon=False)
    cpu.set_ylim(bottom=0)
    cpu.set_ylabel("streaming thread CPU per period, µs")
    cpu.set_title("CPU per period", fontsize=10)
    ratio.axhline(1, color="grey", linewidth=1)
    ratio.set_ylim(0, max([2] + [r * 1.2 for r in all_ratios]))
    ratio.set_ylabel("driver / reference")
    ratio.set_title("CPU per period, ratio to the reference", fontsize=10)
    wake.set_ylim(bottom=0)
    wake.set_ylabel("wake latency p99, µs")
    wake.set_title("wake latency p99", fontsize=10)
    figure.subplots_adjust(bottom=0.32, wspace=0.3, top=0.86)
    return figure


def soak_series(soak):
    """(label, colour, points) per series: a side-by-side soak's rounds by path."""
    series = []
    for path in ("reference", "driver"):
        points = [s for s in soak["samples"] if s["path"] == path]
        if points:
            series.append((f"{path} rounds" if soak["mode"] == "side-by-side" else path, COLOURS[path], points))
    return series


def draw_soak(run):
    soak = run["soak"]
    figure, axes = plt.subplots(2, 2, figsize=(14, 8.5), sharex=True)
    (events, emulator), (memory, handles) = axes
    series = soak_series(soak)
    for label, colour, points in series:
        minutes = [0] + [s["seconds"] / 60 for s in points]
        events.step(minutes, [0] + [s["events"] for s in points], where="post", color=colour, label=label)
        emulator.step(minutes, [0] + [s["overruns"] for s in points], where="post", color=colour,
                      linestyle="--", label=f"{label}: overruns")
        emulator.step(minutes, [0] + [s["underruns"] for s in points], where="post", color=colour,
                      label=f"{label}: underruns")
        minutes = minutes[1:]
        memory.plot(minutes, [s["privateKiB"] / 1024 for s in points], "o-", color=colour, markersize=3,
                    label=label)
        handles.plot(minutes, [s["handles"] for s in points], "o-", color=colour, markersize=3, label=label)
    events.set_title("glitch events so far (a run of lost or wrong frames counts once)", fontsize=9)
    events.set_ylabel("events")
    emulator.set_title("the emulator's overrun and underrun events so far", fontsize=9)
    emulator.set_ylabel("events")
    memory.set_title("host process private memory, after each report or round", fontsize=9)
    memory.set_ylabel("MiB")
    handles.set_title("host process handles, after each report or round", fontsize=9)
    handles.set_ylabel("handles")
    for axis in axes.flat:
        axis.set_ylim(bottom=0, top=max(1, axis.get_ylim()[1]) * 1.1)
        axis.grid(True, alpha=0.3)
        axis.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.0, 1.0), frameon=False)
    for axis in (events, emulator):
        axis.yaxis.get_major_locator().set_params(integer=True)
    for axis in (memory, handles):
        axis.set_xlabel("minutes")
    totals = "; ".join(f"{t['path']}: {t['events']} events in {t['hours'] * 60:.0f} min, {t['ratePerHour']:.1f}/h "
                       f"(95 % {t['rateLow']:.1f} to {t['rateHigh']:.1f})" for t in soak.get("totals", []))
    figure.text(0.5, 0.935, totals, ha="center", fontsize=9)
    figure.subplots_adjust(right=0.8, hspace=0.3, wspace=0.55, top=0.9)
    return figure


def title(run):
    mode = run.get("mode", "side-by-side")
    text = f"orn6bench, {run['started']}"
    soak = run.get("soak")
    if soak:
        text += f": soak {soak['config']}, emulator slack {soak['slackMs']} ms"
        if soak["mode"] == "side-by-side":
            text += f", reference and driver rounds of {run['roundSeconds']:.0f} s in turn"
        return text + (", a second core kept busy" if soak["busy"] else "")
    if mode in ("side-by-side", "scale") and run.get("configs"):
        text += f": {run['rounds']} rounds of {run['roundSeconds']:.0f} s per path, emulator slack {run['slackMs']} ms"
        text += ", a second core kept busy" if run["busy"] else ""
    return text


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: draw_figures.py RUN.json RUN.png")
    with open(sys.argv[1], encoding="utf-8") as file:
        run = json.load(file)
    if run.get("soak"):
        figure = draw_soak(run)
    elif run.get("mode") == "scale":
        figure = draw_scale(run)
    elif run.get("configs") or run.get("copies"):
        figure = draw_side_by_side(run)
    else:
        sys.exit("draw_figures.py: the run has no figures")
    figure.suptitle(title(run), fontsize=11, y=1 - 0.1 / figure.get_figheight())
    figure.savefig(sys.argv[2], dpi=80)


if __name__ == "__main__":
    main()
