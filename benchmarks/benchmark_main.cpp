// Entry point of every benchmark executable: Google Benchmark's own, with the allocator held steady.
#include <malloc.h>

#include <benchmark/benchmark.h>

// glibc adapts when it maps and returns large blocks to what was freed before, so a figure depended on
// which benchmark ran before it: a result matrix was either faulted in page by page (some 200 ms per call
// for the normal map on this machine) or reused from the heap. Fixed thresholds make each figure depend on
// its own allocations only, in the state a long-running service settles in: blocks of up to 32 MB (the
// largest threshold glibc adapts to) are reused from the heap, larger ones are mapped and faulted in on
// every call.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
