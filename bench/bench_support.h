// Small helpers shared by the benchmark programs: one clock, and one way to hand a
// measurement to bench/run.sh.
#pragma once

#include <chrono>
#include <string_view>

namespace brelsamo::bench {

// steady_clock is CLOCK_MONOTONIC on Linux: every time stamp of every benchmark, in
// every process of a run, is taken on it, so stamps from two processes compare.
using Clock = std::chrono::steady_clock;

// Seconds on the monotonic clock.
double NowSeconds();

// Writes "metric value" as one line on stdout, flushed at once. bench/run.sh gathers
// these lines from every program and bench_table turns them into the table.
void EmitResult(std::string_view metric, double value);

// Peak resident size (VmHWM) of a process in MiB, from /proc; 0 when unknown.
double PeakResidentMib(int pid);

// The folder holding the program and its recordings, passed by bench/run.sh.
constexpr const char* ProgramDirVariable = "BRELSAMO_PROGRAM_DIR";

// The note whose recording every benchmark plays: 6, "6_LA3.wav", the middle of the range.
constexpr int BenchNote = 6;

}  // namespace brelsamo::bench
