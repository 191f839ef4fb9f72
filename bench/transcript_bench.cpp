// Appending transcript lines to the main window, one at a time and in
// batches as the receive path adds them: time per line and the process's
// resident memory afterwards. The transcript keeps its newest 20,000 lines,
// so the time per line must not grow with the number of lines.

#include "app/Unit_main.h"
#include "messaging/DatagramChannel.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// VmRSS of /proc/self/status in kB; 0 when it cannot be read.
double ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes;
        }
    }
    return 0;
}

// Sends nowhere: the window's start announcement finds nobody anyway.
class NullChannel final : public DatagramChannel {
public:
    int LocalPort() const override { return ChatPort; }
    void SendDatagram(std::string_view) override {}
    std::string ReadDatagram() override { return {}; }
};

std::unique_ptr<TForm_main> MakeWindow(DatagramChannel &channel)
{
    auto window = std::make_unique<TForm_main>(MainWindowServices{
        &channel, [] { return std::string("PC2"); }, [] { return QTime(9, 5, 7); }});
    window->show();
    return window;
}

std::string MessageText(std::int64_t i)
{
    return "PC1对大家说：第 " + std::to_string(i) + " 条消息 hello";
}

// Every tenth line a presence notice, the others chat messages.
TranscriptEntry Entry(std::int64_t i)
{
    if (i % 10 == 0)
        return {"***PC3现在在线", 255, 5};
    return {MessageText(i), 16711680, 0};
}

void Report(benchmark::State &state, double resident)
{
    state.counters["per_line"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["rss_kB"] = resident;
}

void AppendTranscriptLines(benchmark::State &state)
{
    const auto lines = state.range(0);
    double resident = 0;
    NullChannel channel;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TForm_main> window = MakeWindow(channel);
        state.ResumeTiming();

        for (std::int64_t i = 0; i < lines; ++i) {
            const TranscriptEntry entry = Entry(i);
            window->AppendTranscript(entry.text, entry.colour, entry.style);
        }

        state.PauseTiming();
        resident = ResidentKilobytes();
        window.reset();
        state.ResumeTiming();
    }
    Report(state, resident);
}

// Lines of a flood: a thousand at a time, the event loop running in between
// as it does between two batches (painting included).
void AppendTranscriptBatches(benchmark::State &state)
{
    constexpr std::int64_t BatchLines = 1000;
    const auto lines = state.range(0);
    double resident = 0;
    NullChannel channel;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TForm_main> window = MakeWindow(channel);
        state.ResumeTiming();

        std::vector<TranscriptEntry> batch;
        for (std::int64_t i = 0; i < lines; ++i) {
            batch.push_back(Entry(i));
            if (batch.size() == BatchLines || i + 1 == lines) {
                window->AppendTranscriptLines(batch);
                batch.clear();
                QCoreApplication::processEvents();
            }
        }

        state.PauseTiming();
        resident = ResidentKilobytes();
        window.reset();
        state.ResumeTiming();
    }
    Report(state, resident);
}

// Three runs each, the median reported: a single run of a few hundred
// milliseconds on a shared machine varies too much to compare two sizes.
BENCHMARK(AppendTranscriptLines)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);
BENCHMARK(AppendTranscriptBatches)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->DisplayAggregatesOnly(true);

} // namespace
