// The plainest ways of reading every interface's byte counters, as measuring sticks for Tarvimo's own
// sampling cycle: a statistics dump that asks for the 64-bit link counters only (the least the kernel
// can be asked for), a full link dump, and the text table in /proc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace tarvimo::bench {

// What one reading found: how many interfaces, and their counters added up (so a reader that skipped
// rows or misparsed a field shows up against the others).
struct CounterTotals {
    std::uint64_t interfaces = 0;
    std::uint64_t inOctets = 0;
    std::uint64_t outOctets = 0;
    friend bool operator==(const CounterTotals&, const CounterTotals&) = default;
};

// Index, name and counters of one interface, for checking the readers against each other.
struct CounterRow {
    std::uint32_t index = 0;
    std::string name;
    std::uint64_t inOctets = 0;
    std::uint64_t outOctets = 0;
    friend bool operator==(const CounterRow&, const CounterRow&) = default;
};

// An rtnetlink socket of the calling thread's namespace that runs dumps into a 32 KiB receive buffer.
class RtnlDumper {
public:
    RtnlDumper();
    ~RtnlDumper();
    RtnlDumper(const RtnlDumper&) = delete;
    RtnlDumper& operator=(const RtnlDumper&) = delete;

    static constexpr std::size_t kReceiveBufferSize = 32 * 1024;

    // Gets each answer of a dump; returns false when the message is malformed.
    using Handler = bool (*)(const nlmsghdr* message, void* context);

    enum class Result { Complete, Interrupted, Failed };

    // Sends `request` (its sequence number is set here) and hands every answer to `handler` until the
    // dump ends. The socket is always left drained. Interrupted: the kernel's table changed during the
    // dump, which then may have skipped or repeated rows. Failed: errno tells why.
    Result Dump(nlmsghdr* request, Handler handler, void* context);

private:
    struct SocketDeleter {
        void operator()(mnl_socket* socket) const noexcept;
    };
    std::unique_ptr<mnl_socket, SocketDeleter> socket_;
    unsigned portId_ = 0;
    unsigned sequence_ = 0;
    std::vector<char> buffer_;
};

// RTM_GETSTATS with a filter of IFLA_STATS_LINK_64 alone.
class StatsDumpReader {
public:
    bool Read(CounterTotals& totals);
    bool Read(std::vector<CounterRow>& rows); // Name stays empty: the dump does not carry it

private:
    RtnlDumper dumper_;
};

// RTM_GETLINK without filters: every attribute of every link, of which the name and IFLA_STATS64 are used.
class LinkDumpReader {
public:
    bool Read(CounterTotals& totals);
    bool Read(std::vector<CounterRow>& rows);

private:
    RtnlDumper dumper_;
};

// Reads and parses /proc/thread-self/net/dev, which follows the reading thread's namespace (the plain
// /proc/net/dev follows the process's main thread).
class ProcNetDevReader {
public:
    explicit ProcNetDevReader(std::string path = "/proc/thread-self/net/dev");
    bool Read(CounterTotals& totals);
    bool Read(std::vector<CounterRow>& rows); // Index stays 0: the file does not carry it

private:
    bool Load();
    std::string path_;
    std::string text_;
};

// Parses the text of /proc/net/dev into `rows`; false when a line is not of the expected shape.
bool ParseProcNetDev(std::string_view text, std::vector<CounterRow>& rows);

} // namespace tarvimo::bench
