// What finding the owners of a tick's sockets costs: N TCP sockets held by this process, each resolved
// once a tick, from the cache (one readlink each) and with the /proc scan that an unknown socket starts.
// No root needed; the descriptor limit is raised to the hard limit for the sockets.
#include "base/UniqueFd.h"
#include "iphelper/linux/procfs/ProcessOwners.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using tarvimo::UniqueFd;
using tarvimo::netlink::Owner;
using tarvimo::netlink::ProcessOwners;
using tarvimo::netlink::SocketRecord;

struct Sockets {
    std::vector<UniqueFd> fds;
    std::vector<SocketRecord> records;
};

Sockets MakeSockets(std::size_t count) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw std::runtime_error("getrlimit failed");
    if (limit.rlim_cur < count + 64) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < count + 64)
            throw std::runtime_error("the descriptor limit is below " + std::to_string(count + 64));
    }
    Sockets sockets;
    for (std::size_t i = 0; i < count; ++i) {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct stat st {};
        if (!fd || fstat(fd.get(), &st) != 0)
            throw std::runtime_error("cannot make socket " + std::to_string(i));
        SocketRecord record;
        record.uid = getuid();
        record.inode = static_cast<std::uint32_t>(st.st_ino);
        sockets.records.push_back(record);
        sockets.fds.push_back(std::move(fd));
    }
    return sockets;
}

void CheckOwner(const Owner& owner) {
    if (owner.kind != Owner::Kind::Process || owner.pid != getpid())
        throw std::runtime_error("a socket of this process was not found in it");
}

// A tick whose sockets are all known: one readlink each.
void BM_ResolveKnown(benchmark::State& state) {
    const Sockets sockets = MakeSockets(static_cast<std::size_t>(state.range(0)));
    ProcessOwners owners;
    owners.BeginTick();
    for (const SocketRecord& record : sockets.records)
        CheckOwner(owners.Resolve(record));
    for (auto _ : state) {
        owners.BeginTick();
        for (const SocketRecord& record : sockets.records)
            benchmark::DoNotOptimize(owners.Resolve(record));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResolveKnown)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The first tick: every socket unknown, one scan of /proc, then the names of the process read once.
void BM_ResolveFirstTick(benchmark::State& state) {
    const Sockets sockets = MakeSockets(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        ProcessOwners owners;
        owners.BeginTick();
        for (const SocketRecord& record : sockets.records)
            benchmark::DoNotOptimize(owners.Resolve(record));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResolveFirstTick)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Sockets of another user: no lookup beyond the cached login name.
void BM_ResolveOtherUser(benchmark::State& state) {
    std::vector<SocketRecord> records(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i].uid = getuid() + 1;
        records[i].inode = static_cast<std::uint32_t>(i + 1);
    }
    ProcessOwners owners;
    for (auto _ : state) {
        owners.BeginTick();
        for (const SocketRecord& record : records)
            benchmark::DoNotOptimize(owners.Resolve(record));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResolveOtherUser)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
