// Google Benchmark's console reporter, with its "Library was built as DEBUG" warning put right:
// Debian builds the library with its own checks on, which run around the timed loops, not in
// them (the loops are inlined from the header into this build). The line says instead how
// tonkel's code here was built.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

template <class Reporter = benchmark::ConsoleReporter>
class BuildNoted : public Reporter {
public:
    bool ReportContext(const benchmark::BenchmarkReporter::Context& context) override
    {
        std::ostream& real = this->GetErrorStream();
        std::ostringstream held;
        this->SetErrorStream(&held);
        const bool ok = Reporter::ReportContext(context);
        this->SetErrorStream(&real);
        std::istringstream lines(held.str());
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Library was built as DEBUG") != std::string::npos)
                line = "tonkel's code: " TONKEL_BUILD_TYPE " (" TONKEL_BUILD_FLAGS "); the benchmark library's own "
                       "checks (Debian's build) run outside the timed loops";
            real << line << '\n';
        }
        return ok;
    }
};

// What BENCHMARK_MAIN does, with the reporter above.
inline int runBenchmarksBuildNoted(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    BuildNoted<> reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
