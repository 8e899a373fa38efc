// One tick of per-program traffic over the kernel's socket diagnostics, at 1,000 and 10,000 established
// TCP connections: the dump alone (into the storage of the dump before, as a tick does it), and the whole
// tick with every socket idle or every socket moving data since the last one, its owners told by a
// stand-in that costs next to nothing or by ProcessOwners. The connections run over a veth pair between
// two network namespaces of the benchmark's own, so that the measured one holds exactly one socket per
// connection, none of them loopback. Needs root.
//
//   tarvimo_programs_bench [--sizes=1000,10000] [Google Benchmark options]
//
// Without a ProgramTraffic nothing of this runs at all: no socket is open, no dump is asked for, no
// thread waits. The figure to read is the CPU time per iteration, one tick.
#include "VethNamespace.h"

#include "iphelper/linux/procfs/ProcessOwners.h"
#include "iphelper/linux/sockdiag/SockDiagChannel.h"
#include "programs/ProgramTraffic.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tarvimo;
using namespace tarvimo::bench;
using tarvimo::testing::EnterNamespace;

constexpr const char* kMeasuredAddress = "198.18.7.1";
constexpr const char* kPeerAddress = "198.18.7.2";
constexpr std::uint16_t kPort = 47200;

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in PeerAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    inet_pton(AF_INET, kPeerAddress, &address.sin_addr);
    return address;
}

// One descriptor a connection in each process, and some to spare.
void RaiseFileLimit(int connections) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        ThrowErrno("getrlimit");
    const rlim_t wanted = static_cast<rlim_t>(connections) + 256;
    if (limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = wanted;
    if (limit.rlim_max < wanted)
        limit.rlim_max = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        ThrowErrno("setrlimit RLIMIT_NOFILE " + std::to_string(wanted));
}

// The child that accepts connections on `listener` and holds them until `quit` reads end of file, which
// it also does when the parent gives up half way.
[[noreturn]] void Serve(int listener, int count, int quit) {
    std::vector<int> served;
    served.reserve(static_cast<std::size_t>(count));
    for (;;) {
        pollfd waits[2] = {{quit, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR)
            _exit(1);
        if (waits[0].revents != 0)
            _exit(0);
        if (waits[1].revents != 0) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                _exit(1);
            served.push_back(fd);
        }
    }
}

// `count` connections from the measured namespace to a listener in the peers' one, over a veth pair;
// the calling thread stays in the measured namespace while this object lives.
class Connections {
public:
    Connections(const std::string& name, int count)
        : peers_(name + "-peers"), measured_(name), count_(count) {
        const std::string& m = measured_.Name();
        const std::string& p = peers_.Name();
        RunCommand("ip", {"-n", m, "link", "add", "pb0", "type", "veth", "peer", "name", "pb1", "netns", p});
        RunCommand("ip", {"-n", m, "address", "add", std::string(kMeasuredAddress) + "/24", "dev", "pb0"});
        RunCommand("ip", {"-n", p, "address", "add", std::string(kPeerAddress) + "/24", "dev", "pb1"});
        for (const auto& [space, link] : {std::pair(m, "pb0"), std::pair(p, "pb1")}) {
            RunCommand("ip", {"-n", space, "link", "set", link, "up"});
            RunCommand("ip", {"-n", space, "link", "set", "lo", "up"});
        }
        RaiseFileLimit(count);

        UniqueFd listener;
        {
            const EnterNamespace inPeers(p);
            if (!inPeers.Entered())
                ThrowErrno("entering " + p);
            listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_in at = PeerAddress();
            if (!listener || bind(listener.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
                listen(listener.get(), 4096) != 0)
                ThrowErrno("listening in " + p);
        }
        // The accepted ends live in a child of their own: a process may not hold both ends of 10,000
        // connections under the usual limit on open files.
        int quit[2];
        if (pipe2(quit, O_CLOEXEC) != 0)
            ThrowErrno("pipe2");
        UniqueFd quitRead(quit[0]);
        quit_.reset(quit[1]);
        server_ = fork();
        if (server_ < 0)
            ThrowErrno("fork");
        if (server_ == 0) {
            quit_.reset();
            Serve(listener.get(), count, quitRead.get());
        }
        quitRead.reset();
        listener.reset();

        inside_.emplace(m);
        if (!inside_->Entered())
            ThrowErrno("entering " + m);
        clients_.reserve(static_cast<std::size_t>(count));
        const sockaddr_in to = PeerAddress();
        for (int i = 0; i < count; ++i) {
            UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!client || connect(client.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
                ThrowErrno("connection " + std::to_string(i));
            clients_.push_back(std::move(client));
        }
    }
    ~Connections() {
        // The sockets go before their namespaces, and the thread leaves before the namespaces are deleted.
        clients_.clear();
        quit_.reset();
        if (server_ > 0)
            static_cast<void>(waitpid(server_, nullptr, 0));
        inside_.reset();
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    int Count() const { return count_; }

    // One octet from every client: each socket has moved data since the last tick.
    void MoveEvery() {
        const char octet = 'b';
        for (const UniqueFd& client : clients_)
            if (send(client.get(), &octet, 1, MSG_DONTWAIT | MSG_NOSIGNAL) != 1)
                ThrowErrno("send");
    }

private:
    NamedNamespace peers_;
    NamedNamespace measured_;
    int count_;
    UniqueFd quit_;     // closed, the server ends
    pid_t server_ = -1; // the process that holds the accepted ends
    std::optional<EnterNamespace> inside_;
    std::vector<UniqueFd> clients_;
};

// Built once per size, in the order the benchmarks are registered.
std::unique_ptr<Connections>& Stage() {
    static std::unique_ptr<Connections> stage;
    return stage;
}

std::string& NamespacePrefix() {
    static std::string prefix = "tarvimo-programs-" + std::to_string(getpid());
    return prefix;
}

Connections* Prepare(benchmark::State& state, int size) {
    std::unique_ptr<Connections>& stage = Stage();
    if (stage && stage->Count() == size)
        return stage.get();
    try {
        stage.reset();
        stage = std::make_unique<Connections>(NamespacePrefix() + "-" + std::to_string(size), size);
        return stage.get();
    } catch (const std::exception& e) {
        stage.reset();
        state.SkipWithError(e.what());
        return nullptr;
    }
}

// Every socket's owner is its user, resolved without a look anywhere: the table's own cost.
class UserOwners final : public netlink::SocketOwners {
public:
    netlink::Owner Resolve(const netlink::SocketRecord& socket) override {
        netlink::Owner owner;
        owner.uid = socket.uid;
        owner.key = "user:" + std::to_string(socket.uid);
        owner.name = std::to_string(socket.uid);
        return owner;
    }
};

void Dump(benchmark::State& state, int size) {
    if (Prepare(state, size) == nullptr)
        return;
    netlink::LinuxSocketSource source;
    netlink::SockDiagBatch batch;
    for (auto _ : state) {
        source.DumpInto(batch);
        if (batch.end != netlink::SockDiagEnd::Done) {
            state.SkipWithError(("dump: " + std::string(std::strerror(batch.error))).c_str());
            return;
        }
        benchmark::DoNotOptimize(batch.sockets.data());
    }
    state.counters["sockets"] = static_cast<double>(batch.sockets.size());
}

template <typename Owners> void Tick(benchmark::State& state, int size, bool busy) {
    Connections* connections = Prepare(state, size);
    if (connections == nullptr)
        return;
    try {
        netlink::LinuxSocketSource source;
        Owners owners;
        ProgramTraffic traffic(source, owners);
        traffic.Tick(std::nullopt); // the baseline
        if (traffic.Reading().sockets != static_cast<std::size_t>(size))
            return state.SkipWithError(("the baseline saw " + std::to_string(traffic.Reading().sockets) +
                                        " sockets, not " + std::to_string(size))
                                           .c_str());
        for (auto _ : state) {
            if (busy) {
                state.PauseTiming();
                connections->MoveEvery();
                // The peers acknowledge after their delayed-ACK timer (40 ms at least): the ACKs' own work
                // in the kernel, done on whichever thread is running, is no part of a tick.
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                state.ResumeTiming();
            }
            benchmark::DoNotOptimize(traffic.Tick(Octets{}).programs.data());
        }
        state.counters["sockets"] = static_cast<double>(traffic.Reading().sockets);
        state.counters["programs"] = static_cast<double>(traffic.Reading().programs.size());
        state.counters["dumpFailed"] = traffic.Reading().dumpFailed ? 1 : 0;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

std::vector<int> Sizes(int& argc, char** argv) {
    std::vector<int> sizes = {1000, 10000};
    constexpr std::string_view kFlag = "--sizes=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, kFlag.size()) != kFlag)
            continue;
        sizes.clear();
        std::string_view rest = arg.substr(kFlag.size());
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            int size = 0;
            const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), size);
            if (error != std::errc() || end != item.data() + item.size() || size <= 0)
                throw std::invalid_argument("--sizes takes whole numbers: " + std::string(arg));
            sizes.push_back(size);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        --i;
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    try {
        sizes = Sizes(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    for (const int size : sizes) {
        const auto name = [size](std::string_view what) {
            std::string name(what);
            name += '/';
            name += std::to_string(size);
            return name;
        };
        benchmark::RegisterBenchmark(name("Dump").c_str(), Dump, size);
        benchmark::RegisterBenchmark(name("TickIdle/UserOwners").c_str(), Tick<UserOwners>, size, false);
        benchmark::RegisterBenchmark(name("TickBusy/UserOwners").c_str(), Tick<UserOwners>, size, true);
        benchmark::RegisterBenchmark(name("TickIdle/ProcessOwners").c_str(), Tick<netlink::ProcessOwners>,
                                     size, false);
        benchmark::RegisterBenchmark(name("TickBusy/ProcessOwners").c_str(), Tick<netlink::ProcessOwners>,
                                     size, true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    benchmark::RunSpecifiedBenchmarks();
    Stage().reset();
    benchmark::Shutdown();
    return 0;
}
