// The benchmarks' main. As in the program, the owner of what their workers leave running (an index
// closing in the background) is made first and ended last, before the exit handlers run.
#include <benchmark/benchmark.h>

#include "foundation/stranded_workers.h"

int main(int argc, char** argv) {
  quantorium::StrandedWorkers stranded;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
