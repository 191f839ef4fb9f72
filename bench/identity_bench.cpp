// What the link's identity costs at start: reading Identity.pem (which the
// window may do before its first paint only if it stays well under 1 ms),
// making one at the first start, and the TLS set-up made from it (Qt loads
// its TLS backend then). The first read of a fresh process, with OpenSSL's
// own start-up, is timed in fresh processes before the repeated figures.

#include "link/LinkIdentity.h"
#include "link/LinkTls.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <string>

namespace {

std::string g_file;

double MillisecondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadIdentityFile(benchmark::State &state)
{
    for (auto _ : state) {
        IdentityLoad load = LoadIdentity(g_file);
        benchmark::DoNotOptimize(load);
    }
}
BENCHMARK(BM_ReadIdentityFile)->Unit(benchmark::kMicrosecond);

void BM_MakeIdentity(benchmark::State &state)
{
    for (auto _ : state) {
        std::optional<LinkIdentity> identity = MakeIdentity();
        benchmark::DoNotOptimize(identity);
    }
}
BENCHMARK(BM_MakeIdentity)->Unit(benchmark::kMicrosecond);

void BM_TlsConfiguration(benchmark::State &state)
{
    const LinkIdentity identity = *LoadIdentity(g_file).identity;
    for (auto _ : state) {
        QSslConfiguration configuration = LinkTlsConfiguration(identity);
        benchmark::DoNotOptimize(configuration);
    }
}
BENCHMARK(BM_TlsConfiguration)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The start that matters: a fresh process reading the file, OpenSSL's
    // own start-up included.
    if (argc == 3 && std::string(argv[1]) == "--cold-read") {
        std::printf("first read in a fresh process: %.3f ms\n", MillisecondsOf([&] { LoadIdentity(argv[2]); }));
        return 0;
    }
    QCoreApplication app(argc, argv);
    char folder[] = "/tmp/mirelo-identity-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    g_file = std::string(folder) + "/Identity.pem";

    std::printf("identity made and stored (first start, with fsync): %.3f ms\n",
                MillisecondsOf([] { LoadIdentity(g_file); }));
    const std::string coldRead = QCoreApplication::applicationFilePath().toStdString() + " --cold-read " + g_file;
    for (int run = 0; run < 5; ++run) {
        std::fflush(stdout);
        if (std::system(coldRead.c_str()) != 0)
            return 1;
    }
    std::printf("first TLS set-up in this process (loads Qt's TLS backend): %.3f ms\n",
                MillisecondsOf([] { LinkTlsConfiguration(*LoadIdentity(g_file).identity); }));

    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(folder);
    return 0;
}
