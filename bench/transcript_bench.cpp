// Appending transcript lines to the main window: time per line and the
// process's resident memory afterwards.

#include "app/Unit_main.h"
#include "messaging/DatagramChannel.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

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
            if (i % 10 == 0)
                window->AppendTranscript("***PC3现在在线", 255, 5);
            else
                window->AppendTranscript("PC1对大家说：第 " + std::to_string(i) + " 条消息 hello", 16711680, 0);
        }

        state.PauseTiming();
        resident = ResidentKilobytes();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["per_line"] =
        benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
    state.counters["rss_kB"] = resident;
}

BENCHMARK(AppendTranscriptLines)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
