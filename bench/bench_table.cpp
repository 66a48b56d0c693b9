// Turns the "metric value" lines of one benchmark run into the table bench/run.sh prints:
//   brelsamo_bench_table RESULTS_FILE
// One row a measure: how many values, their median, minimum and maximum, the median's
// ratio to the references measured in the same run, each goal and whether it is met. For
// the click rows, n also tells the requests that never sounded, the dropouts heard and
// the notes cut short.
// The table is Markdown, so that BENCHMARKS.md can hold it as printed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each enumerator picks the comparison that main makes for a goal. The median and maximum checks
// are strict, so a median of exactly 1 ms misses a limit of 1, while the ratio and difference
// checks also accept the limit itself. WholeNotes looks at no time, only at how many plays were
// heard and how they sounded.
enum class Check {
    MedianBelow,           // median < limit
    MaxBelow,              // max < limit
    RatioAtMost,           // median / reference median <= limit
    AboveReferenceAtMost,  // median - reference median <= limit
    WholeNotes,            // at least limit plays; no dropout, none cut short, none unheard
};

// One pass condition of a row. RatioAtMost and AboveReferenceAtMost need a reference, because main
// reads its median without a further null test; the other checks leave it null. Every goal needs a
// text, since main builds a std::string from it.
struct Goal {
    Check check;
    double limit;
    const char* reference = nullptr;   // metric, for the two comparisons
    const char* text = nullptr;
};

// One line of the table. The metric must match the emitted name exactly, for it is also the stem
// under which main looks up ".unheard", ".dropouts" and ".cut". References only fill the ratio
// column; a goal names its own reference and is judged by that one.
struct Row {
    const char* label;
    const char* metric;
    const char* unit;
    std::vector<const char*> references;   // metrics shown as ratios
    std::vector<Goal> goals;
};

// These limits are what the checks compute with. The goal column prints wording typed separately
// in Rows, so a changed limit needs its text changed as well.
constexpr double ClickVsFloor = 2;
constexpr double ClickVsQSoundEffect = 0.2;
constexpr double NotesWithoutDropout = 100;
constexpr double KeyNotesWithoutDropout = 50;   // the key's rows play half as many notes
constexpr double StartupVsReference = 1.15;
constexpr double HoldMedianMs = 1;
constexpr double HoldWorstMs = 5;
constexpr double MemoryAboveReferenceMib = 8;
constexpr double MemoryGrowthMib = 1;
constexpr double MidiAboveKeyMs = 1;        // a MIDI note within the key's time plus 1 ms
constexpr double IdleWakeUpsPerSecond = 1;  // a program waiting for its user sleeps

// Rows print in this order. For the click rows the metric is "click." plus the label the click
// benchmark ran under: the label "ours.loaded" feeds "click.ours.loaded".
const std::vector<Row>& Rows()
{
    // The first two goals are shared by the five hold rows, the third by the two idle wake-up
    // rows, so rows of a group can't drift apart.
    const Goal holdMedian{Check::MedianBelow, HoldMedianMs, nullptr, "median < 1 ms"};
    const Goal holdWorst{Check::MaxBelow, HoldWorstMs, nullptr, "max < 5 ms"};
    const Goal idleWakeUps{Check::MedianBelow, IdleWakeUpsPerSecond, nullptr, "< 1 a second"};
    // Static, so the table is built on the first call and the reference returned stays valid until
    // the program ends.
    static const std::vector<Row> rows = {
        {"1a Click to sound: ours (NotePlayback)", "click.ours", "ms", {"click.floor", "click.qsoundeffect"},
         {{Check::RatioAtMost, ClickVsFloor, "click.floor", "≤ 2× floor"},
          {Check::RatioAtMost, ClickVsQSoundEffect, "click.qsoundeffect", "≤ 0.2× QSoundEffect"},
          {Check::WholeNotes, NotesWithoutDropout, nullptr, "0 dropouts in 100 notes"}}},
        {"1b Click to sound: QSoundEffect", "click.qsoundeffect", "ms", {"click.floor"}, {}},
        {"1c Click to sound: raw PulseAudio (floor)", "click.floor", "ms", {}, {}},
        {"1d Click to sound under load: ours (NotePlayback)", "click.ours.loaded", "ms",
         {"click.floor.loaded", "click.qsoundeffect.loaded"},
         {{Check::WholeNotes, NotesWithoutDropout, nullptr, "0 dropouts in 100 notes"}}},
        {"1e Click to sound under load: QSoundEffect", "click.qsoundeffect.loaded", "ms", {"click.floor.loaded"}, {}},
        {"1f Click to sound under load: raw PulseAudio (floor)", "click.floor.loaded", "ms", {}, {}},
        {"1g Click to sound on PipeWire: ours (NotePlayback)", "click.ours.pipewire", "ms", {"click.floor.pipewire"},
         {{Check::RatioAtMost, ClickVsFloor, "click.floor.pipewire", "≤ 2× floor"},
          {Check::WholeNotes, NotesWithoutDropout, nullptr, "0 dropouts in 100 notes"}}},
        {"1h Click to sound on PipeWire: raw libpulse (floor)", "click.floor.pipewire", "ms", {}, {}},
        {"1i Click to sound on PipeWire under load: ours (NotePlayback)", "click.ours.pipewire.loaded", "ms",
         {"click.floor.pipewire.loaded"}, {{Check::WholeNotes, NotesWithoutDropout, nullptr, "0 dropouts in 100 notes"}}},
        {"1j Click to sound on PipeWire under load: raw libpulse (floor)", "click.floor.pipewire.loaded", "ms", {}, {}},
        {"1k Key to sound: the window, the key at la3's place", "click.key", "ms",
         {"click.window-click", "click.ours"}, {{Check::WholeNotes, KeyNotesWithoutDropout, nullptr, "0 dropouts in 50 notes"}}},
        {"1l Click to sound: the window, la3's button clicked", "click.window-click", "ms", {"click.ours"}, {}},
        {"1m Key to sound on PipeWire: the window, the key at la3's place", "click.key.pipewire", "ms",
         {"click.ours.pipewire"}, {{Check::WholeNotes, KeyNotesWithoutDropout, nullptr, "0 dropouts in 50 notes"}}},
        {"1n MIDI note to sound on PipeWire: the window, la3 on a PipeWire MIDI keyboard", "click.midi.pipewire", "ms",
         {"click.key.pipewire"},
         {{Check::AboveReferenceAtMost, MidiAboveKeyMs, "click.key.pipewire", "≤ key + 1 ms"},
          {Check::WholeNotes, KeyNotesWithoutDropout, nullptr, "0 dropouts in 50 notes"}}},
        {"2a Start-up to painted window: ours", "startup.ours", "ms", {"startup.reference"},
         {{Check::RatioAtMost, StartupVsReference, "startup.reference", "≤ 1.15× reference"}}},
        {"2b Start-up to painted window: reference (our window, no sound)", "startup.reference", "ms", {}, {}},
        {"2c Processor time until painted: ours", "startcpu.ours", "ms", {"startcpu.reference"}, {}},
        {"2d Processor time until painted: reference", "startcpu.reference", "ms", {}, {}},
        {"3a PlayNote hold: recording", "hold.recording", "ms", {}, {holdMedian, holdWorst}},
        {"3b PlayNote hold: 3 GiB WAV file", "hold.big", "ms", {}, {holdMedian, holdWorst}},
        {"3c PlayNote hold: FIFO", "hold.fifo", "ms", {}, {holdMedian, holdWorst}},
        {"3d PlayNote hold: missing file", "hold.missing", "ms", {}, {holdMedian, holdWorst}},
        {"3e PlayNote hold: random bytes", "hold.random", "ms", {}, {holdMedian, holdWorst}},
        {"4a Peak RSS after start: ours", "startmem.ours", "MiB", {"startmem.reference"},
         {{Check::AboveReferenceAtMost, MemoryAboveReferenceMib, "startmem.reference", "≤ reference + 8 MiB"}}},
        {"4b Peak RSS after start: reference", "startmem.reference", "MiB", {}, {}},
        {"4c Peak RSS after 1,000 rounds: ours", "memory.rounds", "MiB", {"memory.reference.rounds"},
         {{Check::AboveReferenceAtMost, MemoryAboveReferenceMib, "memory.reference.rounds", "≤ reference + 8 MiB"}}},
        {"4d Peak RSS after 1,000 rounds: reference", "memory.reference.rounds", "MiB", {}, {}},
        {"4e Peak RSS growth, round 100 to 1,000: ours", "memory.growth", "MiB", {},
         {{Check::MedianBelow, MemoryGrowthMib, nullptr, "< 1 MiB"}}},
        {"5a Idle wake-ups on PipeWire: ours, no MIDI keyboard", "idle.wakeups.none", "/s", {}, {idleWakeUps}},
        {"5b Idle wake-ups on PipeWire: ours, a silent PipeWire MIDI keyboard linked", "idle.wakeups.keyboard", "/s",
         {}, {idleWakeUps}},
        {"5c Idle processor time on PipeWire: ours, no MIDI keyboard", "idle.cpu.none", "ms/s", {}, {}},
        {"5d Idle processor time on PipeWire: ours, a silent PipeWire MIDI keyboard linked", "idle.cpu.keyboard",
         "ms/s", {}, {}},
    };
    return rows;
}

// Names a reference in the ratio column by a substring of its metric, so suffixes such as
// ".loaded" or ".pipewire" don't matter: "click.floor.pipewire" gives "floor".
const char* ShortName(const std::string& metric)
{
    if (metric.find("qsoundeffect") != std::string::npos)
        return "QSoundEffect";
    if (metric.find("floor") != std::string::npos)
        return "floor";
    if (metric.find("key") != std::string::npos)
        return "key";
    // Whatever matches none of the above ends here, "click.ours" and "click.window-click" as well
    // as "startup.reference".
    return "reference";
}

// A count of 0 marks a metric without values; the zeros beside it are then no measurements, so
// test count before using them.
struct Stats {
    size_t count = 0;
    double median = 0, min = 0, max = 0;
};

// Takes its own copy because it sorts, leaving the caller's values in the order they were read.
Stats Summarise(std::vector<double> values)
{
    Stats stats;
    stats.count = values.size();
    // front, back and the middle elements don't exist in an empty vector, so this must come before
    // them.
    if (values.empty())
        return stats;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // With an odd count the middle value, with an even one the mean of the two around the middle:
    // 4, 1, 3, 2 sorts to 1, 2, 3, 4, middle is 2, and the median is (2 + 3) / 2 = 2.5.
    stats.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    stats.min = values.front();
    stats.max = values.back();
    return stats;
}

// Gives fewer decimals the larger the value: 123.4 becomes "123", 12.34 "12.3", 1.234 "1.23" and
// 0.0123 "0.0123".
std::string Format(double value)
{
    char text[32];
    // The size without its sign picks the precision, so that negative differences get the same
    // decimals as positive ones.
    const double magnitude = std::abs(value);
    std::snprintf(text, sizeof text, magnitude >= 100 ? "%.0f" : magnitude >= 10 ? "%.1f" : magnitude >= 0.1 ? "%.2f" : "%.4f",
                  value);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: brelsamo_bench_table RESULTS_FILE\n");
        return EXIT_FAILURE;
    }
    std::map<std::string, std::vector<double>> values;
    std::ifstream in(argv[1]);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string metric;
        double value = 0;
        // Keeps a line only if both a name and a number can be read from it. Repeated metrics
        // collect in one list, one value a line.
        if (fields >> metric >> value)
            values[metric].push_back(value);
    }
    std::map<std::string, Stats> stats;
    for (const auto& [metric, list] : values)
        stats[metric] = Summarise(list);

    int met = 0, goals = 0;
    std::printf("| Measure | n | median | min | max | ratio to reference (medians) | goal | met |\n");
    std::printf("|---|---:|---:|---:|---:|---|---|---|\n");
    for (const Row& row : Rows()) {
        // Indexing adds an empty Stats for an unmeasured metric, which then reads as count 0.
        // Later insertions leave this reference valid, as std::map doesn't move its elements.
        const Stats& s = stats[row.metric];
        // A contender that was asked but never heard has ".unheard" lines and no times. Its row
        // stays, so its goals count as missed; a skipped row's goals don't enter the totals.
        if (s.count == 0 && !values.contains(std::string(row.metric) + ".unheard"))
            continue;   // not measured in this run (bench/run.sh --pipewire-only)
        std::string count = std::to_string(s.count);
        size_t unheard = 0;
        if (const auto found = values.find(std::string(row.metric) + ".unheard"); found != values.end()) {
            // Each such line stands for one request, so the number of lines is the count.
            unheard = found->second.size();
            count += " (+" + std::to_string(unheard) + " unheard)";
        }
        long dropouts = 0;
        if (const auto found = values.find(std::string(row.metric) + ".dropouts"); found != values.end()) {
            const auto& list = found->second;
            // Each value is the dropout count of one play, so here the values are summed and those
            // above 0 counted: 0, 2, 1 gives "3 dropouts in 2 plays".
            dropouts = std::lround(std::accumulate(list.begin(), list.end(), 0.0));
            const auto plays = std::count_if(list.begin(), list.end(), [](double d) { return d > 0; });
            count += ", " + std::to_string(dropouts) + " dropouts in " + std::to_string(plays) + " plays";
        }
        size_t cut = 0;
        if (const auto found = values.find(std::string(row.metric) + ".cut"); found != values.end()) {
            cut = found->second.size();
            count += ", " + std::to_string(cut) + " cut short";
        }
        std::string ratios;
        for (const char* reference : row.references) {
            const Stats& r = stats[reference];
            if (!ratios.empty())
                ratios += ", ";
            // Medians of 6 ms and 4 ms print "1.50× floor". Without values on either side, or with
            // a reference median of 0, "n/a" replaces the division.
            ratios += s.count && r.count && r.median != 0 ? Format(s.median / r.median) + "× " + ShortName(reference)
                                                          : std::string("n/a ") + ShortName(reference);
            // Memory rows add the difference: 60.5 against 55 MiB prints "1.10× reference (+5.50
            // MiB)". Only the plus is added by hand, as Format already prints a minus.
            if (std::string(row.unit) == "MiB" && s.count && r.count)
                ratios += " (" + std::string(s.median >= r.median ? "+" : "") + Format(s.median - r.median) + " MiB)";
        }
        std::string goalText, metText;
        for (const Goal& goal : row.goals) {
            const Stats* r = goal.reference ? &stats[goal.reference] : nullptr;
            bool ok = false;
            // A goal whose own metric or reference has no values is left at false and prints as
            // missed.
            if (s.count && (!r || r->count)) {
                switch (goal.check) {
                case Check::MedianBelow: ok = s.median < goal.limit; break;
                case Check::MaxBelow: ok = s.max < goal.limit; break;
                // Multiplies the reference instead of dividing by it, so a median of 0 needs no
                // special case: limit 2 and a floor of 4 ms allow up to 8 ms.
                case Check::RatioAtMost: ok = s.median <= goal.limit * r->median; break;
                case Check::AboveReferenceAtMost: ok = s.median - r->median <= goal.limit; break;
                case Check::WholeNotes:
                    // count holds only the plays that were heard and timed, so one unheard request
                    // fails the goal even when a retry brought the count up to the limit.
                    ok = static_cast<double>(s.count) >= goal.limit && dropouts == 0 && cut == 0 && unheard == 0;
                    break;
                }
            }
            // Goals and verdicts are joined in the same order, so the second "yes" or "NO" belongs
            // to the second goal.
            goalText += (goalText.empty() ? "" : "; ") + std::string(goal.text);
            metText += (metText.empty() ? "" : "; ") + std::string(ok ? "yes" : "**NO**");
            met += ok;
            ++goals;
        }
        // An empty ratio cell reads "reference" if the row has no goals either, otherwise a dash.
        // Both formats must keep the header's eight columns.
        if (s.count)
            std::printf("| %s | %s | %s %s | %s | %s | %s | %s | %s |\n", row.label, count.c_str(), Format(s.median).c_str(),
                        row.unit, Format(s.min).c_str(), Format(s.max).c_str(), ratios.empty() ? (row.goals.empty() ? "reference" : "–") : ratios.c_str(),
                        goalText.c_str(), metText.c_str());
        else
            std::printf("| %s | 0 | not measured | | | | %s | %s |\n", row.label, goalText.c_str(), metText.c_str());
    }
    std::printf("\nGoals met: %d of %d.\n", met, goals);
    // Missed goals don't change the exit status; a caller has to read the table or the line above.
    return EXIT_SUCCESS;
}
