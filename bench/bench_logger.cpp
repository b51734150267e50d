// The core library's logger against spdlog's asynchronous logger with a
// rotating file: 1, 4 and 8 threads each logging N lines (default 1,000,000)
// into a temporary folder, both rotating at 2 MiB with 2 backups (the
// updater's settings). Prints lines per second and the caller's median and
// 99th-percentile time per call, side by side.
//
//   bench_logger [lines-per-thread] [folder]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <locale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "qrncore/qrnlogger.h"
#include "qrnloggerimpl.h"

namespace {

typedef std::chrono::steady_clock Clock;

struct Result
{
    double callsPerSecond;   // while the callers ran
    double linesPerSecond;   // until every line was written and the logger stopped
    double medianNs;
    double p99Ns;
};

struct Samples
{
    std::vector<std::uint32_t> ns;
};

template <class LogOne>
void Caller(int lines, std::atomic<int>& ready, std::atomic<bool>& go, Samples& samples,
            LogOne logOne)
{
    samples.ns.resize(static_cast<std::size_t>(lines));
    ++ready;
    while (!go.load(std::memory_order_acquire))
        std::this_thread::yield();
    for (int i = 0; i < lines; ++i) {
        Clock::time_point start = Clock::now();
        logOne(i);
        Clock::time_point end = Clock::now();
        long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
        samples.ns[static_cast<std::size_t>(i)] =
            static_cast<std::uint32_t>(std::min<long long>(ns, UINT32_MAX));
    }
}

Result Summarise(std::vector<Samples>& all, double callSeconds, double totalSeconds)
{
    std::vector<std::uint32_t> merged;
    for (Samples& s : all)
        merged.insert(merged.end(), s.ns.begin(), s.ns.end());
    std::sort(merged.begin(), merged.end());
    Result r;
    double n = static_cast<double>(merged.size());
    r.callsPerSecond = n / callSeconds;
    r.linesPerSecond = n / totalSeconds;
    r.medianNs = merged[merged.size() / 2];
    r.p99Ns = merged[std::min(merged.size() - 1, merged.size() * 99 / 100)];
    return r;
}

Result RunQrn(int threads, int lines, const std::string& folder)
{
    std::unique_ptr<QRNLoggerImpl> logger(new QRNLoggerImpl());
    logger->SetConfigurations(L"qrn", std::wstring(folder.begin(), folder.end()), 2, 2);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Samples> samples(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            logger->RegisterThread(1, L"TRQX", L"worker" + std::to_wstring(t),
                                   QRNLogger::QRN_LOG_TRACE);
            Caller(lines, ready, go, samples[static_cast<std::size_t>(t)], [&](int i) {
                logger->Log(QRNLogger::QRN_LOG_INFO, L"message number %d of the benchmark", i);
            });
        });
    }
    while (ready.load() != threads)
        std::this_thread::yield();
    Clock::time_point start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& th : pool)
        th.join();
    Clock::time_point called = Clock::now();
    logger.reset();     // writes everything still queued
    Clock::time_point done = Clock::now();
    return Summarise(samples, std::chrono::duration<double>(called - start).count(),
                     std::chrono::duration<double>(done - start).count());
}

Result RunSpdlog(int threads, int lines, const std::string& folder)
{
    spdlog::init_thread_pool(8192, 1);
    auto logger = spdlog::create_async<spdlog::sinks::rotating_file_sink_mt>(
        "bench", folder + "/spd.log", 2 * 1024 * 1024, 2);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Samples> samples(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            Caller(lines, ready, go, samples[static_cast<std::size_t>(t)],
                   [&](int i) { logger->info("message number {} of the benchmark", i); });
        });
    }
    while (ready.load() != threads)
        std::this_thread::yield();
    Clock::time_point start = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& th : pool)
        th.join();
    Clock::time_point called = Clock::now();
    logger->flush();
    logger.reset();
    spdlog::shutdown();     // joins the thread pool after it has written everything
    Clock::time_point done = Clock::now();
    return Summarise(samples, std::chrono::duration<double>(called - start).count(),
                     std::chrono::duration<double>(done - start).count());
}

std::string MakeFolder(const std::string& parent, const std::string& name)
{
    std::string path = parent + "/" + name;
    std::string cmd = "rm -rf '" + path + "' && mkdir -p '" + path + "'";
    if (system(cmd.c_str()) != 0)
        std::fprintf(stderr, "cannot prepare %s\n", path.c_str());
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    std::locale::global(std::locale("C.UTF-8"));
    int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::string parent;
    if (argc > 2) {
        parent = argv[2];
    } else {
        char pattern[] = "/tmp/bench_logger.XXXXXX";
        const char* made = mkdtemp(pattern);
        parent = made != nullptr ? made : "/tmp";
    }
    std::printf("bench_logger: %d lines per thread, files in %s, 2 MiB x 2 backups\n", lines,
                parent.c_str());
    std::printf("%-8s %-8s %14s %14s %12s %12s\n", "threads", "logger", "calls/s", "lines/s",
                "median ns", "p99 ns");
    for (int threads : {1, 4, 8}) {
        Result q = RunQrn(threads, lines, MakeFolder(parent, "qrn" + std::to_string(threads)));
        Result s = RunSpdlog(threads, lines, MakeFolder(parent, "spd" + std::to_string(threads)));
        std::printf("%-8d %-8s %14.0f %14.0f %12.0f %12.0f\n", threads, "qrncore",
                    q.callsPerSecond, q.linesPerSecond, q.medianNs, q.p99Ns);
        std::printf("%-8d %-8s %14.0f %14.0f %12.0f %12.0f\n", threads, "spdlog",
                    s.callsPerSecond, s.linesPerSecond, s.medianNs, s.p99Ns);
        std::printf("%-8d %-8s %13.2fx %13.2fx\n", threads, "ratio", q.callsPerSecond / s.callsPerSecond,
                    q.linesPerSecond / s.linesPerSecond);
        std::fflush(stdout);
    }
    if (argc <= 2) {
        std::string cmd = "rm -rf '" + parent + "'";
        if (system(cmd.c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", parent.c_str());
    }
    return 0;
}
