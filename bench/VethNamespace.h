// A throw-away network namespace holding a given number of veth ends plus lo, for measuring how
// interface readers scale. Everything it creates is removed when it goes.
#pragma once

#include "base/UniqueFd.h"
#include "tests/support/NetNamespace.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvimo::bench {

// Runs `program` (looked up in PATH) with `args`, no shell, feeding it `input` on standard input.
// Throws std::runtime_error unless it exits with status 0.
void RunCommand(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = {});

// A named namespace (`ip netns add`), deleted again when this object goes.
class NamedNamespace {
public:
    explicit NamedNamespace(std::string name);
    ~NamedNamespace();
    NamedNamespace(const NamedNamespace&) = delete;
    NamedNamespace& operator=(const NamedNamespace&) = delete;

    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

// `count` veth interfaces and lo in one namespace; their peers live in a second one, so only the
// measured ends are counted there. Links are up on both sides, and every tenth end has an IPv4
// address from the benchmarking range 198.18.0.0/15.
class VethNamespace {
public:
    static constexpr int kAddressEvery = 10;
    static constexpr int kMaxCount = 100000;

    // `name` must be unique on the machine; the peers' namespace is `name` + "-peers".
    VethNamespace(std::string name, int count);
    ~VethNamespace();
    VethNamespace(const VethNamespace&) = delete;
    VethNamespace& operator=(const VethNamespace&) = delete;

    // Moves the calling thread into the namespace: sockets it opens from then on belong there.
    void Enter();
    // Moves the thread back where it was before Enter. Leaving from another thread is an error.
    void Leave();

    const std::string& Name() const { return measured_.Name(); }
    int Count() const { return count_; }
    // The names of the measured ends: "v0", "v1", ...
    static std::string EndName(int i);
    // How many of `count` ends carry an address.
    static int AddressCount(int count) { return (count + kAddressEvery - 1) / kAddressEvery; }

private:
    int count_;
    NamedNamespace peers_;
    NamedNamespace measured_;
    std::optional<tarvimo::testing::EnterNamespace> inside_; // while the thread is inside
};

} // namespace tarvimo::bench
