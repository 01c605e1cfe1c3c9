/*
 * Collects the results of a bench run and writes them out as one JSON document. SetRun, AddConfig,
 * SetCopies and the record behind Soak() fill the members; Write turns all of them into text and
 * replaces the file, so it can be called again after each addition. The text comes from a small
 * chained writer, with WritePath and WriteSoak producing the nested parts. SetRun should come
 * first, as it supplies the heading fields and the start time.
 */
#include "bench_data.h"

#include <windows.h>

#include <cstdio>
#include <sstream>

namespace {

// Just enough JSON for the bench's own figures: numbers, plain texts, lists.
class CJson {
public:
    // The new container has no elements yet, so its first one must not be preceded by a comma.
    CJson& Open(const char* key, char bracket) {
        Key(key);
        m_text << bracket;
        m_first = true;
        return *this;
    }
    CJson& Close(char bracket) {
        m_text << bracket;
        // The closed container was itself an element of its parent, so whatever follows there
        // needs a comma. This is why one flag serves all depths without a stack.
        m_first = false;
        return *this;
    }
    CJson& Number(const char* key, double value) {
        Key(key);
        char text[40];
        // Six significant digits: 1234567.8 is written as 1.23457e+06. The value must be finite,
        // since JSON has no form for infinity or NaN.
        std::snprintf(text, sizeof text, "%.6g", value);
        m_text << text;
        return *this;
    }
    // Writes the integer in full; through Number a count such as 12345678 would be rounded to
    // 1.23457e+07.
    CJson& Count(const char* key, std::uint64_t value) {
        Key(key);
        m_text << value;
        return *this;
    }
    CJson& Flag(const char* key, bool value) {
        Key(key);
        m_text << (value ? "true" : "false");
        return *this;
    }
    // The bench's texts hold no quotes, backslashes or control characters.
    CJson& Text(const char* key, const std::string& value) {
        Key(key);
        m_text << '"' << value << '"';
        return *this;
    }
    std::string Str() const { return m_text.str(); }

private:
    // A null key: an element of a list.
    void Key(const char* key) {
        // Separators go before an element rather than after it, so the last element leaves no
        // trailing comma.
        if (!m_first) {
            m_text << ',';
        }
        m_first = false;
        if (key != nullptr) {
            // Named members begin on a new line, while list elements run on after their comma.
            m_text << "\n\"" << key << "\":";
        }
    }

    std::ostringstream m_text;
    // True just after a container opens, and at the start so that the root gets no comma.
    bool m_first = true;
};

// Writes the figures of one path as a nested object. The reference and the driver go through this
// same function, so their fields match and can be compared one to one.
void WritePath(CJson& json, const char* key, const RoundFigures& f) {
    json.Open(key, '{')
        .Count("periods", f.periods)
        .Count("verified", f.verified)
        .Count("lost", f.lost)
        .Count("wrong", f.wrong)
        .Count("glitchEvents", f.events)
        .Count("overruns", f.overruns)
        .Count("underruns", f.underruns)
        .Number("cpuUsPerPeriod", f.CpuPerPeriodUs())
        .Count("unstamped", f.unstamped)
        .Flag("completed", f.completed);
    json.Open("wakeUs", '{')
        .Number("p50", f.WakePercentile(0.5))
        .Number("p99", f.WakePercentile(0.99))
        .Number("p999", f.WakePercentile(0.999))
        .Number("max", f.WakePercentile(1.0))
        .Close('}');
    // The distribution's tail, for a plot of the fraction of periods later than a time.
    json.Open("wakeTailUs", '[');
    // Each point of the tail becomes a two-element list, latency first and then the fraction.
    for (const auto& [latency, fraction] : f.WakeTail()) {
        json.Open(nullptr, '[').Number(nullptr, latency).Number(nullptr, fraction).Close(']');
    }
    json.Close(']');
    json.Open("clockIntervalUs", '{')
        .Count("p50", f.clock.p50)
        .Count("p90", f.clock.p90)
        .Count("p99", f.clock.p99)
        .Count("p999", f.clock.p999)
        .Count("max", f.clock.max)
        .Close('}');
    json.Close('}');
}

// The samples are written in the order they were added and carry running totals, so a reader finds
// what one round contributed by subtracting the sample before it of the same path.
void WriteSoak(CJson& json, const SoakRecord& soak) {
    json.Open("soak", '{')
        .Text("mode", soak.mode)
        .Text("config", soak.config)
        .Count("slackMs", soak.slackMs)
        .Flag("busy", soak.busy)
        .Number("seconds", soak.seconds)
        .Number("roundSeconds", soak.roundSeconds)
        .Number("chanceDriverExcess", soak.chanceDriverExcess);
    json.Open("samples", '[');
    for (const SoakSample& s : soak.samples) {
        json.Open(nullptr, '{')
            .Number("seconds", s.seconds)
            .Text("path", s.path)
            .Count("events", s.events)
            .Count("lost", s.lost)
            .Count("wrong", s.wrong)
            .Count("overruns", s.overruns)
            .Count("underruns", s.underruns)
            .Count("verifiedFrames", s.verifiedFrames)
            .Number("roundMaxWakeUs", s.roundMaxWakeUs)
            .Count("privateKiB", s.privateKiB)
            .Count("handles", s.handles)
            .Close('}');
    }
    json.Close(']');
    json.Open("totals", '[');
    for (const SoakPathTotals& t : soak.totals) {
        json.Open(nullptr, '{')
            .Text("path", t.path)
            .Count("rounds", t.rounds)
            .Number("hours", t.hours)
            .Count("events", t.events)
            .Number("ratePerHour", t.ratePerHour)
            .Number("rateLow", t.rateLow)
            .Number("rateHigh", t.rateHigh)
            .Count("verifiedFrames", t.verifiedFrames)
            .Count("lost", t.lost)
            .Count("wrong", t.wrong)
            .Count("overruns", t.overruns)
            .Count("underruns", t.underruns)
            .Number("maxWakeUs", t.maxWakeUs)
            .Close('}');
    }
    json.Close(']');
    json.Close('}');
}

} // namespace

void CBenchData::SetRun(const std::string& mode, std::uint32_t rounds, double seconds, bool busy,
                        std::uint32_t slackMs) {
    m_mode = mode;
    SYSTEMTIME now;
    // Local time, taken when the run is described and not when the file is written, so rewriting
    // the file keeps the same start.
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    m_started = text;
    m_rounds = rounds;
    m_seconds = seconds;
    m_busy = busy;
    m_slackMs = slackMs;
}

void CBenchData::AddConfig(const ComparedConfig& compared) {
    // The figures are stored by value, so the caller's object may go away before Write.
    m_configs.push_back({compared.config, compared.path, compared.reference, compared.driver});
}

bool CBenchData::Write() const {
    // With no path there is nothing to do, which counts as success.
    if (m_path.empty()) {
        return true;
    }
    CJson json;
    json.Open(nullptr, '{')
        .Text("program", "orn6bench")
        .Text("started", m_started)
        .Text("mode", m_mode)
        .Count("rounds", m_rounds)
        .Number("roundSeconds", m_seconds)
        .Flag("busy", m_busy)
        .Count("slackMs", m_slackMs);
    json.Open("configs", '[');
    for (const ConfigData& c : m_configs) {
        json.Open(nullptr, '{')
            .Text("name", c.config.Name())
            .Count("rate", c.config.rate)
            .Count("index", c.config.index)
            .Count("channels", c.config.channels)
            .Count("units", c.config.units)
            .Count("totalChannels", c.config.TotalChannels())
            .Text("driverPath", PathName(c.path))
            .Count("unitRate", c.config.UnitRate())
            .Count("periodFrames", c.config.PeriodFrames());
        WritePath(json, "reference", c.reference);
        WritePath(json, "driver", c.driver);
        json.Close('}');
    }
    json.Close(']');
    // The configs and copies lists appear even when empty, so a reader can rely on both keys.
    json.Open("copies", '[');
    for (const CopyFigures& c : m_copies) {
        json.Open(nullptr, '{')
            .Count("channels", c.channels)
            .Count("bits", c.bits)
            .Text("path", c.path)
            .Count("frames", c.frames)
            .Number("memcpyGBs", c.memcpyBytesPerSecond / 1e9)
            .Number("inPercent", c.inPercent)
            .Number("outPercent", c.outPercent)
            .Close('}');
    }
    json.Close(']');
    // The soak's mode marks whether there was one; until it is set through Soak(), the key is left
    // out altogether.
    if (!m_soak.mode.empty()) {
        WriteSoak(json, m_soak);
    }
    json.Close('}');
    // The whole text has been built in memory before the old file is truncated here. Binary mode
    // keeps the line ends as plain newlines.
    FILE* file = _wfopen(m_path.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    const std::string text = json.Str() + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close is evaluated first, so the file is closed even when the write fell short, and an
    // error while flushing is reported as well.
    return std::fclose(file) == 0 && written;
}
