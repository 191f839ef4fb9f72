/*
 * Measures the throughput of three text conversions on the same mixed sample. Each benchmark
 * prepares its input before the timed loop and passes results to DoNotOptimize, so the compiler
 * cannot drop the work.
 */
#include "util/Gb18030.h"
#include "util/Unit_Util.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// About 2 KiB of GB18030 text, Chinese and ASCII mixed as in chat.
std::string MixedText()
{
    std::string utf8;
    while (Utf8ToGb18030(utf8).size() < 2048)
        utf8 += "PC1对大家说：今天下午三点开会, room 301, bring the slides! ";
    std::string gb = Utf8ToGb18030(utf8);
    // The loop stops at 2048 bytes or more, so this only shortens the text and adds no zero bytes.
    gb.resize(2048);
    return gb;
}

void BM_EncodeText(benchmark::State &state)
{
    const std::string text = MixedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeText(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeText);

void BM_DecodeText(benchmark::State &state)
{
    const std::string encoded = EncodeText(MixedText());
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeText(encoded));
    // The rate counts encoded input bytes, not the decoded output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_DecodeText);

void BM_Gb18030ToUtf8(benchmark::State &state)
{
    const std::string text = MixedText();
    for (auto _ : state)
        benchmark::DoNotOptimize(Gb18030ToUtf8(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Gb18030ToUtf8);

} // namespace

BENCHMARK_MAIN();
