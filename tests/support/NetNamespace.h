// Helpers for tests and benchmarks that work in Linux network namespaces of their own: a shell command
// with its output, a named namespace entered for a scope, namespaces removed however the test ends, and a
// veth pair across two of them that carries nothing but the test's own traffic.
#pragma once

#include "base/UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvimo::testing {

struct CommandResult {
    int status = -1;    // as pclose gives it; -1 when the command could not be run or its status read
    std::string output; // stdout and stderr together
};

// Runs `command` through the shell and collects what it writes to stdout and stderr.
inline CommandResult Shell(const std::string& command) {
    struct Closer {
        void operator()(FILE* pipe) const {
            // Only reached when the status is of no more interest; pclose reaps the child either way.
            static_cast<void>(pclose(pipe));
        }
    };
    std::unique_ptr<FILE, Closer> pipe(popen((command + " 2>&1").c_str(), "r"));
    CommandResult result;
    if (pipe == nullptr)
        return result;
    char chunk[4096];
    while (const std::size_t read = std::fread(chunk, 1, sizeof chunk, pipe.get()))
        result.output.append(chunk, read);
    const bool readFailed = std::ferror(pipe.get()) != 0;
    const int status = pclose(pipe.release());
    result.status = readFailed ? -1 : status;
    return result;
}

using tarvimo::UniqueFd;

// Opens `path` read-only and close-on-exec; empty when it cannot be opened.
inline UniqueFd OpenReadOnly(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// Puts the calling thread into the network namespace /run/netns/NAME and brings it back when it goes.
class EnterNamespace {
public:
    explicit EnterNamespace(const std::string& name) : original_(OpenReadOnly("/proc/thread-self/ns/net")) {
        const UniqueFd target = OpenReadOnly("/run/netns/" + name);
        entered_ = original_ && target && setns(target.get(), CLONE_NEWNET) == 0;
    }
    ~EnterNamespace() {
        // Everything after, later tests included, would run in the wrong namespace.
        if (entered_ && setns(original_.get(), CLONE_NEWNET) != 0)
            std::abort();
    }
    EnterNamespace(const EnterNamespace&) = delete;
    EnterNamespace& operator=(const EnterNamespace&) = delete;

    bool Entered() const { return entered_; }

private:
    UniqueFd original_;
    bool entered_ = false;
};

// Network namespaces that a test added, removed again (in the order they were added) however the test
// ends.
class NamespaceGuard {
public:
    NamespaceGuard() = default;
    NamespaceGuard(const NamespaceGuard&) = delete;
    NamespaceGuard& operator=(const NamespaceGuard&) = delete;
    ~NamespaceGuard() {
        for (const std::string& name : names_) {
            const CommandResult removed = Shell("ip netns delete " + name);
            if (removed.status != 0)
                std::fprintf(stderr, "cannot delete network namespace %s: %s\n", name.c_str(),
                             removed.output.c_str());
        }
    }

    // Adds the namespace `name`; it is deleted with the guard when adding it succeeded.
    CommandResult Add(const std::string& name) {
        CommandResult result = Shell("ip netns add " + name);
        if (result.status == 0)
            names_.push_back(name);
        return result;
    }

private:
    std::vector<std::string> names_;
};

// A veth pair across two network namespaces of the test's own on which the only frames are the test's:
// IPv6 is off in both (no router solicitations, no duplicate address detection) and each end holds the
// other's addresses as permanent neighbours (no ARP). Loopback is up in the near namespace. The near
// end can be renamed, and the pair deleted and made again. The namespaces, and the pair with them, go
// with this object however the test ends.
class QuietVethPair {
public:
    struct End {
        std::string space;                  // the network namespace
        std::string link;                   // the veth end in it, by its present name
        std::string mac;                    // as ip takes it: "02:77:00:00:00:0a"
        std::vector<std::string> addresses; // IPv4 with prefix length, the primary first: "198.18.77.9/24"
    };

    // Why the pair could not be made. `unsupported` says that this machine makes no network namespaces
    // for us at all (not root, no iproute2, namespaces refused): a reason to skip, not a fault.
    struct Failure {
        bool unsupported = false;
        std::string message;
    };

    // The process id goes after both names of each end, so that runs at the same time never meet.
    QuietVethPair(End near, End far) : near_(std::move(near)), far_(std::move(far)) {
        const std::string id = std::to_string(getpid());
        for (End* end : {&near_, &far_}) {
            end->space += id;
            end->link += id;
        }
    }
    QuietVethPair(const QuietVethPair&) = delete;
    QuietVethPair& operator=(const QuietVethPair&) = delete;

    // Makes the namespaces and the pair; nothing when all of it worked.
    std::optional<Failure> Create() {
        if (geteuid() != 0)
            return Failure{true, "creating network namespaces needs root"};
        if (Shell("ip -V").status != 0)
            return Failure{true, "iproute2's ip is not installed"};
        if (const CommandResult added = namespaces_.Add(near_.space); added.status != 0)
            return Failure{true, "cannot create a network namespace: " + added.output};
        if (const CommandResult added = namespaces_.Add(far_.space); added.status != 0)
            return Failure{false, "cannot create network namespace " + far_.space + ": " + added.output};

        const std::string noIpv6 = "sh -c 'if [ -d /proc/sys/net/ipv6 ]; then "
                                   "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6 && "
                                   "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6; fi'";
        if (const std::optional<std::string> failed = Run({"ip netns exec " + near_.space + " " + noIpv6,
                                                           "ip netns exec " + far_.space + " " + noIpv6,
                                                           "ip -n " + near_.space + " link set lo up"}))
            return Failure{false, *failed};
        if (const std::optional<std::string> failed = MakeLink())
            return Failure{false, *failed};
        return std::nullopt;
    }

    // Makes the pair in the namespaces that Create made, with its addresses and neighbours, and brings
    // both ends up; after DeleteLink, the same names again under new indexes. The reason when a step
    // failed.
    std::optional<std::string> MakeLink() {
        std::vector<std::string> commands = {
            "ip -n " + near_.space + " link add " + near_.link + " address " + near_.mac +
                " type veth peer name " + far_.link + " address " + far_.mac + " netns " + far_.space,
        };
        for (const End* end : {&near_, &far_})
            for (const std::string& address : end->addresses)
                commands.push_back("ip -n " + end->space + " address add " + address + " dev " + end->link);
        for (const auto& [end, other] : {std::pair(&near_, &far_), std::pair(&far_, &near_)})
            AddNeighbours(*end, *other, commands);
        for (const End* end : {&near_, &far_})
            commands.push_back("ip -n " + end->space + " link set " + end->link + " up");
        if (const std::optional<std::string> failed = Run(commands))
            return failed;
        return WaitUntilCarrying();
    }

    // Deletes the pair, both ends at once, with the counters they kept.
    std::optional<std::string> DeleteLink() {
        return Run({"ip -n " + near_.space + " link delete " + near_.link});
    }

    // Renames the near end to `name` with the process id after it, the way a user does (a link is
    // renamed while down), and gives it back the permanent neighbours that going down flushed.
    std::optional<std::string> RenameNear(const std::string& name) {
        const std::string renamed = name + std::to_string(getpid());
        const std::string link = "ip -n " + near_.space + " link set dev ";
        if (const std::optional<std::string> failed =
                Run({link + near_.link + " down", link + near_.link + " name " + renamed,
                     link + renamed + " up"}))
            return failed;
        near_.link = renamed;
        std::vector<std::string> neighbours;
        AddNeighbours(near_, far_, neighbours);
        if (const std::optional<std::string> failed = Run(neighbours))
            return failed;
        return WaitUntilCarrying();
    }

    const End& Near() const { return near_; }
    const End& Far() const { return far_; }

private:
    // Waits until both ends carry frames. "link set up" returns before the kernel has seen the carrier
    // and given the link its transmit queue (it does that later, from its own worker, which waits for
    // the routing lock); until then whatever is sent on the link is dropped. The state is polled for up
    // to 30 s, which a loaded machine with another test holding the lock can need, and then one more
    // request that takes the lock is made on each end, so that the kernel's work that set the state has
    // ended too. The reason when an end never got there.
    std::optional<std::string> WaitUntilCarrying() const {
        for (const End* end : {&near_, &far_}) {
            const std::string show = "ip -n " + end->space + " -j link show dev " + end->link;
            std::string last;
            for (int attempt = 0; attempt < 1500; ++attempt) {
                last = Shell(show).output;
                if (last.find("\"operstate\":\"UP\"") != std::string::npos &&
                    last.find("\"qdisc\":\"noop\"") == std::string::npos)
                    break;
                last.clear();
                usleep(20'000);
            }
            if (last.empty())
                return end->link + " in " + end->space + " never came to carry frames: " + Shell(show).output;
            if (const std::optional<std::string> failed =
                    Run({"ip -n " + end->space + " link set dev " + end->link + " up"}))
                return failed;
        }
        return std::nullopt;
    }

    // Adds to `commands` what makes `other`'s addresses permanent neighbours of `end`: no ARP is sent.
    static void AddNeighbours(const End& end, const End& other, std::vector<std::string>& commands) {
        for (const std::string& address : other.addresses)
            commands.push_back("ip -n " + end.space + " neighbour replace " +
                               address.substr(0, address.find('/')) + " lladdr " + other.mac + " dev " +
                               end.link + " nud permanent");
    }

    // Runs `commands` in order; the failing command and its output when one fails.
    static std::optional<std::string> Run(const std::vector<std::string>& commands) {
        for (const std::string& command : commands) {
            const CommandResult result = Shell(command);
            if (result.status != 0)
                return command + ": " + result.output;
        }
        return std::nullopt;
    }

    NamespaceGuard namespaces_;
    End near_;
    End far_;
};

// A UDP address on the pair: "198.18.77.7" and a port.
inline sockaddr_in UdpAddress(const char* text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

// A UDP sender made in the pair's near namespace and a receiver bound to `at` in its far one, which waits
// at most two seconds for a datagram. The reason when a step failed, nothing when both are open.
inline std::optional<std::string> OpenUdpEnds(const QuietVethPair& pair, const sockaddr_in& at,
                                              UniqueFd& sender, UniqueFd& receiver) {
    {
        const EnterNamespace inFar(pair.Far().space);
        if (!inFar.Entered())
            return "cannot enter " + pair.Far().space;
        receiver.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const timeval timeout{2, 0};
        if (!receiver || bind(receiver.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
            setsockopt(receiver.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
            return "cannot open the receiver in " + pair.Far().space;
    }
    const EnterNamespace inNear(pair.Near().space);
    if (!inNear.Entered())
        return "cannot enter " + pair.Near().space;
    sender.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sender)
        return "cannot open the sender in " + pair.Near().space;
    return std::nullopt;
}

} // namespace tarvimo::testing
