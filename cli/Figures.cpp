#include "Figures.h"

#include "TextOut.h"
#include "iphelper/IPHelper.h"

#include <array>
#include <cstring>
#include <unordered_map>

namespace tarvimo::cli {

namespace {

std::string_view NameOf(const MIB_IFROW& row) {
    return {row.szName, strnlen(row.szName, sizeof row.szName)};
}

std::string_view DescriptionOf(const MIB_IFROW& row) {
    const std::size_t length =
        row.dwDescrLen <= 1 ? 0 : std::min<std::size_t>(row.dwDescrLen - 1, sizeof row.bDescr);
    return {reinterpret_cast<const char*>(row.bDescr),
            strnlen(reinterpret_cast<const char*>(row.bDescr), length)};
}

void AppendField(std::string& out, std::string_view key, std::string_view value) {
    out += '"';
    out += key;
    out += "\":";
    out += value;
    out += ',';
}

} // namespace

std::uint64_t CounterInterval(std::uint64_t previous, std::uint64_t current) {
    // The traffic record's CounterDelta also allows for 32-bit counters, whose wrap it must tell from a
    // restart; every counter read here is 64-bit.
    return current >= previous ? current - previous : current;
}

std::string DottedQuad(std::uint32_t addrNetworkOrder) {
    unsigned char bytes[4];
    std::memcpy(bytes, &addrNetworkOrder, sizeof bytes);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i != 0)
            text += '.';
        text += std::to_string(bytes[i]);
    }
    return text;
}

std::vector<InterfaceFigures> CompareReadings(const TMIBIfArray& before, const TMIBIfArray& after,
                                              const TMibIPAddrArray& addresses, std::uint64_t seconds,
                                              std::optional<std::string_view> only) {
    if (seconds == 0)
        seconds = 1;
    std::unordered_map<std::uint32_t, const MIB_IFROW*> earlier;
    earlier.reserve(before.size());
    for (const MIB_IFROW& row : before)
        earlier.emplace(row.dwIndex, &row);
    std::unordered_map<std::uint32_t, std::vector<std::string>> addressesOf;
    for (const MIB_IPADDRROW& address : addresses)
        addressesOf[address.dwIndex].push_back(DottedQuad(address.dwAddr));

    std::vector<InterfaceFigures> figures;
    figures.reserve(only ? 1 : after.size());
    for (const MIB_IFROW& row : after) {
        if (only && NameOf(row) != *only)
            continue;
        InterfaceFigures& f = figures.emplace_back();
        f.name = NameOf(row);
        f.index = row.dwIndex;
        f.description = DescriptionOf(row);
        if (row.dwPhysAddrLen != 0)
            f.hardwareAddress = FormatMacAddress(row.bPhysAddr, row.dwPhysAddrLen);
        f.speedBps = row.dwSpeed;
        f.up = row.dwOperStatus == MIB_IF_OPER_STATUS_OPERATIONAL;
        if (const auto found = addressesOf.find(row.dwIndex); found != addressesOf.end())
            f.ipv4 = found->second;
        f.rxBytes = row.dwInOctets;
        f.txBytes = row.dwOutOctets;
        // A reused index with another name is another interface.
        const auto previous = earlier.find(row.dwIndex);
        if (previous != earlier.end() && NameOf(*previous->second) == NameOf(row)) {
            f.rxBytesPerSecond = CounterInterval(previous->second->dwInOctets, row.dwInOctets) / seconds;
            f.txBytesPerSecond = CounterInterval(previous->second->dwOutOctets, row.dwOutOctets) / seconds;
        }
    }
    return figures;
}

std::string FormatJson(std::int64_t timestamp, const std::vector<InterfaceFigures>& interfaces) {
    std::string out;
    out.reserve(64 + interfaces.size() * 320);
    out += "{\"timestamp\":";
    out += std::to_string(timestamp);
    out += ",\"interfaces\":[";
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        const InterfaceFigures& f = interfaces[i];
        if (i != 0)
            out += ',';
        out += '{';
        AppendField(out, "name", JsonQuoted(f.name));
        AppendField(out, "index", std::to_string(f.index));
        AppendField(out, "description", JsonQuoted(f.description));
        AppendField(out, "hardware_address", JsonQuoted(f.hardwareAddress));
        AppendField(out, "speed_bps", std::to_string(f.speedBps));
        AppendField(out, "up", f.up ? "true" : "false");
        std::string list = "[";
        for (std::size_t a = 0; a < f.ipv4.size(); ++a) {
            if (a != 0)
                list += ',';
            list += JsonQuoted(f.ipv4[a]);
        }
        list += ']';
        AppendField(out, "ipv4", list);
        AppendField(out, "rx_bytes", std::to_string(f.rxBytes));
        AppendField(out, "tx_bytes", std::to_string(f.txBytes));
        AppendField(out, "rx_bytes_per_second", std::to_string(f.rxBytesPerSecond));
        AppendField(out, "tx_bytes_per_second", std::to_string(f.txBytesPerSecond));
        out.back() = '}';
    }
    out += "]}\n";
    return out;
}

std::string FormatTable(const std::vector<InterfaceFigures>& interfaces, const NumberSeparators& separators) {
    enum Align { Left, Right };
    constexpr std::size_t kColumns = 11;
    static constexpr std::array<const char*, kColumns> headers{
        "NAME", "INDEX",      "STATE", "SPEED", "RX/S", "TX/S", "RX TOTAL", "TX TOTAL", "HARDWARE ADDRESS",
        "IPV4", "DESCRIPTION"};
    static constexpr std::array<Align, kColumns> align{Left,  Right, Left, Right, Right, Right,
                                                       Right, Right, Left, Left,  Left};
    // The separators come from the locale, which is outside input as well.
    const NumberSeparators safe{TerminalSafe(separators.Thousands), TerminalSafe(separators.Decimal)};

    std::vector<std::array<std::string, kColumns>> rows;
    rows.reserve(interfaces.size() + 1);
    auto& header = rows.emplace_back();
    for (std::size_t c = 0; c < kColumns; ++c)
        header[c] = headers[c];
    for (const InterfaceFigures& f : interfaces) {
        std::string ipv4;
        for (const std::string& address : f.ipv4)
            ipv4 += (ipv4.empty() ? "" : ",") + address;
        rows.push_back({TerminalSafe(f.name), std::to_string(f.index), f.up ? "up" : "down",
                        f.speedBps == 0 ? "unknown" : FormatBitRate(f.speedBps, safe),
                        FormatBytes(f.rxBytesPerSecond, safe), FormatBytes(f.txBytesPerSecond, safe),
                        FormatBytes(f.rxBytes, safe), FormatBytes(f.txBytes, safe),
                        f.hardwareAddress.empty() ? "-" : f.hardwareAddress, ipv4.empty() ? "-" : ipv4,
                        TerminalSafe(f.description)});
    }

    std::array<std::size_t, kColumns> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < kColumns; ++c)
            widths[c] = std::max(widths[c], ColumnWidth(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            const std::size_t pad = widths[c] - ColumnWidth(row[c]);
            if (c != 0)
                line += "  ";
            if (align[c] == Right)
                line.append(pad, ' ');
            line += row[c];
            if (align[c] == Left && c + 1 < kColumns)
                line.append(pad, ' ');
        }
        // An empty last column would leave padding at the end of the line.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out += '\n';
    }
    return out;
}

} // namespace tarvimo::cli
