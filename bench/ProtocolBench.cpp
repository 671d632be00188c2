// Protocol core throughput: received bytes through line assembly and answer-back decoding,
// as the window does it, minus the window.
#include "AnswerBack.h"
#include "Figure.h"
#include "LineAssembler.h"
#include "ReceiveMix.h"

#include <benchmark/benchmark.h>

namespace {

using namespace velkast;

const bench::ReceiveMix& mix()
{
    static const bench::ReceiveMix instance = bench::makeReceiveMix(10000);
    return instance;
}

void BM_AssembleAndDecode(benchmark::State& state)
{
    const std::string& bytes = mix().bytes;
    protocol::LineAssembler assembler;
    for (auto _ : state) {
        for (const char byte : bytes) {
            const auto line = assembler.push(byte);
            // As in the window: only a line ended by LF is read as an answer-back.
            if (!line || line->end != protocol::LineEnd::Lf)
                continue;
            auto states = protocol::decodeAnswerBack(line->text);
            benchmark::DoNotOptimize(states);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_AssembleAndDecode)->Repetitions(5)->ReportAggregatesOnly(false);

// The console report as usual, plus the median rate kept for the table.
class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter() : ConsoleReporter(OO_Tabular) {} // no colour codes: the script reads this output
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const auto found = run.counters.find("bytes_per_second");
                if (found != run.counters.end())
                    medianBytesPerSecond = found->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double medianBytesPerSecond = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double rate = reporter.medianBytesPerSecond;
    const double multiple = rate / bench::lineBytesPerSecond;
    bench::printInfo("protocol core: bytes/s (median of 5)", bench::format("%.3g", rate));
    bench::printFigure("protocol core: multiple of 1920 B/s", bench::format("%.0f", multiple), ">= 100000",
                       multiple >= 100000);
    return 0;
}
