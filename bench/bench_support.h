// What the benchmark programs share besides the test machinery: one way to hand a
// measurement to bench/run.sh, and the note and folder they all play from.
#pragma once

#include "testing/processes.h"

#include <string_view>

namespace brelsamo::bench {

using testing::NowSeconds;

// Writes "metric value" as one line on stdout, flushed at once. bench/run.sh gathers
// these lines from every program and bench_table turns them into the table.
void EmitResult(std::string_view metric, double value);

// Peak resident size (VmHWM) of a process in MiB; 0 when unknown.
double PeakResidentMib(pid_t pid);

// The folder holding the program and its recordings, passed by bench/run.sh.
constexpr const char* ProgramDirVariable = "BRELSAMO_PROGRAM_DIR";

// The note whose recording every benchmark plays: 6, "6_LA3.wav", the middle of the range.
constexpr int BenchNote = 6;

}  // namespace brelsamo::bench
