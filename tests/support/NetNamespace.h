// Helpers for tests and benchmarks that work in Linux network namespaces of their own: a shell command
// with its output, a named namespace entered for a scope, and namespaces removed however the test ends.
#pragma once

#include "iphelper/UniqueFd.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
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

    bool entered() const { return entered_; }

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

} // namespace tarvimo::testing
