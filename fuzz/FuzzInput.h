// The layout of one fuzz input, shared by the target and the recorder of its seeds: one byte that says
// which reply the datagrams are read as, then datagrams, each after its length as four bytes in host
// order. The last datagram takes whatever is left when its length says more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tarvimo::fuzz {

enum class ReplyKind : std::uint8_t {
    LinkDump,
    StatsDump,
    AddressDump,
    StationDump,
    FamilyDump,
    LinkNotifications,
    LinkReply,
    LinkModesDump,
    SockDiag, // a TCP socket dump or the destroy groups' events: read alike
    Count,
};

inline std::vector<std::span<const std::uint8_t>> SplitDatagrams(std::span<const std::uint8_t> bytes) {
    std::vector<std::span<const std::uint8_t>> datagrams;
    while (bytes.size() >= sizeof(std::uint32_t)) {
        std::uint32_t length;
        std::memcpy(&length, bytes.data(), sizeof length);
        bytes = bytes.subspan(sizeof length);
        const std::size_t taken = length < bytes.size() ? length : bytes.size();
        datagrams.push_back(bytes.first(taken));
        bytes = bytes.subspan(taken);
    }
    return datagrams;
}

inline void AppendDatagram(std::vector<std::uint8_t>& input, std::span<const std::uint8_t> datagram) {
    const auto length = static_cast<std::uint32_t>(datagram.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&length);
    input.insert(input.end(), bytes, bytes + sizeof length);
    input.insert(input.end(), datagram.begin(), datagram.end());
}

} // namespace tarvimo::fuzz
