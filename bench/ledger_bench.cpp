// The usage ledger's costs: one write at 1,000 interfaces (CPU time, and the fsync and fdatasync calls
// it makes, counted by an SQLite VFS that wraps the default one), the size of a year's ledger of 10 busy
// interfaces, a write after thousands of interfaces came and went, and start-up with it: opening it as the
// writer and building every interface's report.
//
//   tarvimo_ledger_bench [Google Benchmark options]
//
// Files go to a fresh directory under TMPDIR (default /tmp), removed at the end; use a TMPDIR on the
// disk whose figures you want.
#include "usage/UsageRecorder.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using namespace tarvimo;
using namespace tarvimo::usage;

// --- a VFS that counts syncs ---

// Every xSync of the unix VFS is one fsync or fdatasync of the file (and, after a file was made, one of
// its directory as well).
std::atomic<std::uint64_t> syncs{0};

struct CountingFile {
    sqlite3_file base;
    sqlite3_file* real; // the wrapped file, in the same allocation just after this one
};

sqlite3_file* Real(sqlite3_file* file) {
    return reinterpret_cast<CountingFile*>(file)->real;
}

int Close(sqlite3_file* f) {
    return Real(f)->pMethods->xClose(Real(f));
}
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return Real(f)->pMethods->xRead(Real(f), b, n, o);
}
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    return Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 s) {
    return Real(f)->pMethods->xTruncate(Real(f), s);
}
int Sync(sqlite3_file* f, int flags) {
    ++syncs;
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* s) {
    return Real(f)->pMethods->xFileSize(Real(f), s);
}
int Lock(sqlite3_file* f, int l) {
    return Real(f)->pMethods->xLock(Real(f), l);
}
int Unlock(sqlite3_file* f, int l) {
    return Real(f)->pMethods->xUnlock(Real(f), l);
}
int CheckReserved(sqlite3_file* f, int* r) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
}
int FileControl(sqlite3_file* f, int op, void* a) {
    return Real(f)->pMethods->xFileControl(Real(f), op, a);
}
int SectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int Device(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) {
    return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
}
int ShmLock(sqlite3_file* f, int o, int n, int fl) {
    return Real(f)->pMethods->xShmLock(Real(f), o, n, fl);
}
void ShmBarrier(sqlite3_file* f) {
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int d) {
    return Real(f)->pMethods->xShmUnmap(Real(f), d);
}
int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return Real(f)->pMethods->xFetch(Real(f), o, n, p);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return Real(f)->pMethods->xUnfetch(Real(f), o, p);
}

const sqlite3_io_methods kCountingMethods = {
    3,           Close,      Read,   Write,  Truncate, Sync,       FileSize, Lock,  Unlock, CheckReserved,
    FileControl, SectorSize, Device, ShmMap, ShmLock,  ShmBarrier, ShmUnmap, Fetch, Unfetch};

sqlite3_vfs countingVfs;

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* wrapper = reinterpret_cast<CountingFile*>(file);
    wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
    sqlite3_vfs* inner = static_cast<sqlite3_vfs*>(vfs->pAppData);
    const int rc = inner->xOpen(inner, name, wrapper->real, flags, outFlags);
    wrapper->base.pMethods = wrapper->real->pMethods != nullptr ? &kCountingMethods : nullptr;
    return rc;
}

const char* RegisterCountingVfs() {
    static const bool registered = [] {
        sqlite3_vfs* inner = sqlite3_vfs_find(nullptr);
        countingVfs = *inner;
        countingVfs.zName = "tarvimo-count";
        countingVfs.pAppData = inner;
        countingVfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + inner->szOsFile;
        countingVfs.xOpen = Open;
        return sqlite3_vfs_register(&countingVfs, 0) == SQLITE_OK;
    }();
    return registered ? "tarvimo-count" : nullptr;
}

// --- fixtures ---

class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvimo-ledger-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

TMIBIfArray Rows(int count) {
    TMIBIfArray rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        MIB_IFROW& row = rows[static_cast<std::size_t>(i)];
        std::snprintf(row.szName, sizeof row.szName, "veth%d", i);
        row.dwIndex = static_cast<std::uint32_t>(i + 2);
        row.dwPhysAddrLen = 6;
    }
    return rows;
}

// `days` of busy quarter hours before `now` for the interfaces of Rows(interfaces), written in time
// order: a ledger in use for a while, where each interface's latest slot sits on a page of its own.
void Prefill(const std::string& path, TimePoint now, int interfaces, int days) {
    if (days == 0)
        return;
    const auto store = UsageStore::OpenForWriting(path);
    const std::int64_t end = SlotOf(now);
    for (std::int64_t day = end - std::int64_t{days} * 86400; day < end; day += 86400) {
        WriteBatch batch;
        for (std::int64_t slot = day; slot < day + 86400 && slot < end; slot += kSlotSeconds)
            for (int i = 0; i < interfaces; ++i)
                batch.slotUsage.push_back({"veth" + std::to_string(i), slot, 1500 * 900, 400 * 900});
        store->Write(batch);
    }
}

// One write at `interfaces` interfaces, every one of which moved since the last: the slots, the
// baselines, and nothing else, as at every minute after the first; on a fresh ledger, and on one that
// has kept `days_kept` days already.
void BM_LedgerWrite(benchmark::State& state) {
    const int interfaces = static_cast<int>(state.range(0));
    TempDir dir;
    TimePoint now = std::chrono::system_clock::now();
    Prefill(dir / "usage.sqlite3", now, interfaces, static_cast<int>(state.range(1)));
    RecorderOptions options;
    options.writeInterval = std::chrono::hours(1); // written here, not by Cycle
    options.vfs = RegisterCountingVfs();
    UsageRecorder recorder(
        dir / "usage.sqlite3", "bench", [&] { return now; }, options);
    if (!recorder.Status().writing) {
        state.SkipWithError(recorder.Status().text.c_str());
        return;
    }
    TMIBIfArray rows = Rows(interfaces);
    recorder.Cycle(rows);
    recorder.Flush();
    std::uint64_t syncsInWrites = 0;
    std::uint64_t writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        now += std::chrono::seconds(60);
        for (MIB_IFROW& row : rows) {
            row.dwInOctets += 1500 * 60;
            row.dwOutOctets += 400 * 60;
        }
        recorder.Cycle(rows);
        const std::uint64_t before = syncs;
        state.ResumeTiming();
        if (!recorder.Flush())
            state.SkipWithError(recorder.Status().text.c_str());
        syncsInWrites += syncs - before;
        ++writes;
    }
    state.counters["syncs_per_write"] = static_cast<double>(syncsInWrites) / static_cast<double>(writes);
}
BENCHMARK(BM_LedgerWrite)
    ->ArgNames({"interfaces", "days_kept"})
    ->Args({1000, 0})
    ->Args({1000, 7})
    ->Unit(benchmark::kMillisecond);

// The syncs of every write over a simulated day at 1,000 interfaces, the automatic checkpoints
// included: how many writes made how many, on a fresh ledger and on one that has kept a week.
void BM_LedgerWriteSyncsOverADay(benchmark::State& state) {
    for (auto _ : state) {
        TempDir dir;
        TimePoint now = std::chrono::system_clock::now();
        Prefill(dir / "usage.sqlite3", now, 1000, static_cast<int>(state.range(0)));
        RecorderOptions options;
        options.writeInterval = std::chrono::hours(1);
        options.vfs = RegisterCountingVfs();
        UsageRecorder recorder(
            dir / "usage.sqlite3", "bench", [&] { return now; }, options);
        TMIBIfArray rows = Rows(1000);
        recorder.Cycle(rows);
        recorder.Flush();
        std::map<std::uint64_t, std::uint64_t> writesBySyncs;
        for (int minute = 0; minute < 24 * 60; ++minute) {
            now += std::chrono::seconds(60);
            for (MIB_IFROW& row : rows)
                row.dwInOctets += 1000;
            recorder.Cycle(rows);
            const std::uint64_t before = syncs;
            recorder.Flush();
            ++writesBySyncs[syncs - before];
        }
        std::uint64_t total = 0;
        for (const auto& [count, writes] : writesBySyncs) {
            state.counters["writes_with_" + std::to_string(count) + "_syncs"] = static_cast<double>(writes);
            total += count * writes;
        }
        state.counters["syncs_per_write"] = static_cast<double>(total) / (24 * 60);
    }
}
BENCHMARK(BM_LedgerWriteSyncsOverADay)
    ->ArgName("days_kept")
    ->Arg(0)
    ->Arg(7)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A write at 1,000 interfaces after `churned` others came and went, a hundred to a cycle (containers,
// VPNs, test pairs), and the heap that the recorder holds then: what is gone is forgotten once written.
void BM_LedgerWriteAfterChurn(benchmark::State& state) {
    const int churned = static_cast<int>(state.range(0));
    TempDir dir;
    TimePoint now = std::chrono::system_clock::now();
    RecorderOptions options;
    options.writeInterval = std::chrono::hours(1);
    const std::size_t heapBefore = mallinfo2().uordblks;
    UsageRecorder recorder(
        dir / "usage.sqlite3", "bench", [&] { return now; }, options);
    TMIBIfArray rows = Rows(1000);
    recorder.Cycle(rows);
    for (int first = 0; first < churned; first += 100) {
        TMIBIfArray withPassing = rows;
        for (int i = first; i < first + 100 && i < churned; ++i) {
            MIB_IFROW row = rows[0];
            std::snprintf(row.szName, sizeof row.szName, "tmp%d", i);
            row.dwIndex = static_cast<std::uint32_t>(100000 + i);
            row.dwInOctets = 1500;
            withPassing.push_back(row);
        }
        now += std::chrono::seconds(1);
        recorder.Cycle(withPassing); // seen for the first time: written at once
        now += std::chrono::seconds(1);
        recorder.Cycle(rows);
    }
    recorder.Flush();
    state.counters["heap_kib"] = static_cast<double>(mallinfo2().uordblks - heapBefore) / 1024.0;
    for (auto _ : state) {
        state.PauseTiming();
        now += std::chrono::seconds(60);
        for (MIB_IFROW& row : rows)
            row.dwInOctets += 1500 * 60;
        recorder.Cycle(rows);
        state.ResumeTiming();
        recorder.Flush();
    }
}
BENCHMARK(BM_LedgerWriteAfterChurn)->ArgName("churned")->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

constexpr int kYearInterfaces = 10;
constexpr std::int64_t kYearSlots = 365 * 24 * 3600 / kSlotSeconds;

// A year of quarter hours for 10 interfaces busy in every one of them, written in the order the
// program writes: slot after slot, every interface in each (a day to a transaction, which leaves the
// same rows in the same order as a write a minute), and one span a day for each interface, as a
// restart leaves. Made once; `now` is the end of the year.
const std::string& YearLedger(TimePoint now) {
    static TempDir dir;
    static const std::string path = [&] {
        const std::string file = dir / "year.sqlite3";
        const auto store = UsageStore::OpenForWriting(file);
        WriteBatch names;
        for (int i = 0; i < kYearInterfaces; ++i) {
            const std::string name = "eth" + std::to_string(i);
            names.interfaces.push_back({name, "02-00-00-00-00-01", "bench"});
            names.baselines.emplace_back(name, Baseline{"bench", static_cast<std::uint32_t>(i + 2), 0, 0});
        }
        store->Write(names);
        const std::int64_t end = SlotOf(now);
        const std::int64_t start = end - kYearSlots * kSlotSeconds;
        const std::int64_t slotsADay = 86400 / kSlotSeconds;
        for (std::int64_t day = start; day < end; day += slotsADay * kSlotSeconds) {
            WriteBatch batch;
            for (std::int64_t slot = day; slot < day + slotsADay * kSlotSeconds && slot < end;
                 slot += kSlotSeconds)
                for (int i = 0; i < kYearInterfaces; ++i)
                    batch.slotUsage.push_back({"eth" + std::to_string(i), slot, 123456789, 2345678});
            for (int i = 0; i < kYearInterfaces; ++i)
                batch.spans.push_back(
                    {"eth" + std::to_string(i), day - 7200, day + 3600, day + 3600, 98765432, 1234567});
            store->Write(batch);
        }
        return file;
    }();
    return path;
}

// The size of the year's ledger, closed (its log checkpointed and gone).
void BM_LedgerFileOfAYear(benchmark::State& state) {
    const std::string& path = YearLedger(std::chrono::system_clock::now());
    for (auto _ : state)
        benchmark::DoNotOptimize(std::filesystem::file_size(path));
    const auto bytes = static_cast<double>(std::filesystem::file_size(path));
    state.counters["file_bytes"] = bytes;
    state.counters["bytes_per_slot"] = bytes / static_cast<double>(kYearSlots * kYearInterfaces);
}
BENCHMARK(BM_LedgerFileOfAYear)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the program does at start with the year's ledger and the history on: take the lock, open as the
// writer and read the baselines; with reports:1, also build each interface's report and the one of all
// together, as the History page does when it is first shown.
void BM_LedgerStartWithAYear(benchmark::State& state) {
    const TimePoint now = std::chrono::system_clock::now();
    const std::string& path = YearLedger(now);
    const bool reports = state.range(0) != 0;
    for (auto _ : state) {
        UsageRecorder recorder(path, "bench", [&] { return now; });
        if (!recorder.Status().writing)
            state.SkipWithError(recorder.Status().text.c_str());
        if (!reports)
            continue;
        for (int i = 0; i < kYearInterfaces; ++i)
            benchmark::DoNotOptimize(recorder.Report("eth" + std::to_string(i), 1));
        benchmark::DoNotOptimize(recorder.Report("", 1));
    }
}
BENCHMARK(BM_LedgerStartWithAYear)->ArgName("reports")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
