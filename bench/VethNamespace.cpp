#include "VethNamespace.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace tarvimo::bench {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct SpawnActionsDeleter {
    void operator()(posix_spawn_file_actions_t* actions) const noexcept {
        posix_spawn_file_actions_destroy(actions);
        delete actions;
    }
};

std::string Describe(const std::string& program, const std::vector<std::string>& args) {
    std::string text = program;
    for (const std::string& arg : args)
        text += ' ' + arg;
    return text;
}

void SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // A socket rather than a pipe: MSG_NOSIGNAL turns an early exit of the child into EPIPE.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                return; // the exit status tells why
            ThrowErrno("send");
        }
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

void RunCommand(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        ThrowErrno("socketpair");
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);

    std::unique_ptr<posix_spawn_file_actions_t, SpawnActionsDeleter> actions;
    {
        auto* raw = new posix_spawn_file_actions_t;
        if (const int rc = posix_spawn_file_actions_init(raw); rc != 0) {
            delete raw;
            throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_init");
        }
        actions.reset(raw);
    }
    if (const int rc = posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), STDIN_FILENO); rc != 0)
        throw std::system_error(rc, std::generic_category(), "posix_spawn_file_actions_adddup2");

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (const int rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
        rc != 0)
        throw std::system_error(rc, std::generic_category(), "cannot start " + program);
    theirs.reset();

    std::string failure;
    try {
        SendAll(ours.get(), input);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    ours.reset(); // end of input

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            ThrowErrno("waitpid");
    }
    if (!failure.empty())
        throw std::runtime_error(Describe(program, args) + ": " + failure);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(Describe(program, args) + " failed");
}

NamedNamespace::NamedNamespace(std::string name) : name_(std::move(name)) {
    RunCommand("ip", {"netns", "add", name_});
}

NamedNamespace::~NamedNamespace() {
    try {
        RunCommand("ip", {"netns", "delete", name_});
    } catch (const std::exception& e) {
        std::cerr << "could not remove network namespace " << name_ << ": " << e.what() << '\n';
    }
}

std::string VethNamespace::EndName(int i) {
    std::string name = "v";
    name += std::to_string(i);
    return name;
}

VethNamespace::VethNamespace(std::string name, int count)
    : count_(count), peers_(name + "-peers"), measured_(std::move(name)) {
    if (count < 0 || count > kMaxCount)
        throw std::invalid_argument("veth count out of range: " + std::to_string(count));

    // Appended piece by piece: one line per command, thousands of them.
    std::string measured;
    std::string peers;
    const auto line = [](std::string& batch, std::initializer_list<std::string_view> words) {
        for (std::string_view word : words)
            batch.append(word);
        batch += '\n';
    };
    for (int i = 0; i < count; ++i) {
        // The peers' names only need to be unique inside their own namespace.
        const std::string number = std::to_string(i);
        line(measured, {"link add ", EndName(i), " type veth peer name p", number, " netns ", peers_.Name()});
        line(peers, {"link set p", number, " up"});
    }
    for (int i = 0; i < count; ++i)
        line(measured, {"link set ", EndName(i), " up"});
    line(measured, {"link set lo up"});
    for (int i = 0; i < count; i += kAddressEvery) {
        const int k = i / kAddressEvery;
        line(measured, {"address add 198.18.", std::to_string(k / 250), ".", std::to_string(k % 250 + 1),
                        "/32 dev ", EndName(i)});
    }
    RunCommand("ip", {"-n", measured_.Name(), "-batch", "-"}, measured);
    if (count > 0)
        RunCommand("ip", {"-n", peers_.Name(), "-batch", "-"}, peers);
}

VethNamespace::~VethNamespace() = default;

void VethNamespace::Enter() {
    if (inside_)
        throw std::logic_error("already inside " + Name());
    inside_.emplace(Name());
    if (!inside_->Entered()) {
        const int error = errno;
        inside_.reset();
        throw std::system_error(error, std::generic_category(), "cannot enter network namespace " + Name());
    }
}

// The thread comes back when the scope ends; failing that, the process ends rather than run on in the
// wrong namespace.
void VethNamespace::Leave() {
    inside_.reset();
}

} // namespace tarvimo::bench
