#include "Figures.h"

#include "base/TextOut.h"
#include "iphelper/IPHelper.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

namespace tarvimo::commands {

namespace {

std::string_view NameOf(const EarlierCounters& kept) {
    return {kept.name, strnlen(kept.name, sizeof kept.name)};
}

} // namespace

std::uint64_t CounterInterval(std::uint64_t previous, std::uint64_t current, CounterWidth width) {
    return CounterDelta(previous, current, 0, width);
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

void KeepForComparison(const TMIBIfArray& rows, EarlierReading& earlier) {
    earlier.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EarlierCounters& kept = earlier[i];
        kept.index = rows[i].dwIndex;
        std::memcpy(kept.name, rows[i].szName, sizeof kept.name);
        kept.inOctets = rows[i].dwInOctets;
        kept.outOctets = rows[i].dwOutOctets;
    }
}

std::vector<InterfaceFigures> CompareReadings(const TMIBIfArray& before, const TMIBIfArray& after,
                                              const TMibIPAddrArray& addresses, std::uint64_t seconds,
                                              std::optional<std::string_view> only, CounterWidth width) {
    EarlierReading earlier;
    KeepForComparison(before, earlier);
    std::vector<InterfaceFigures> figures;
    CompareReadings(earlier, after, addresses, seconds, only, width, figures);
    return figures;
}

void CompareReadings(const EarlierReading& before, const TMIBIfArray& after, const TMibIPAddrArray& addresses,
                     std::uint64_t seconds, std::optional<std::string_view> only, CounterWidth width,
                     std::vector<InterfaceFigures>& figures) {
    if (seconds == 0)
        seconds = 1;
    // The kernel lists its links in the same order each time, so a link is usually found at its old
    // place; the map is made only for a table whose order changed.
    std::unordered_map<std::uint32_t, const EarlierCounters*> earlier;
    const auto previousOf = [&](std::size_t place, std::uint32_t index) -> const EarlierCounters* {
        if (place < before.size() && before[place].index == index)
            return &before[place];
        if (earlier.empty()) {
            earlier.reserve(before.size());
            for (const EarlierCounters& row : before)
                earlier.emplace(row.index, &row);
        }
        const auto found = earlier.find(index);
        return found != earlier.end() ? found->second : nullptr;
    };
    // By interface, each interface's in ascending order of address.
    TMibIPAddrArray byIndex(addresses);
    std::stable_sort(byIndex.begin(), byIndex.end(),
                     [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) { return a.dwIndex < b.dwIndex; });

    // Figures hold strings, so a growing vector would move every one of them again and again.
    if (!only)
        figures.reserve(after.size());
    std::size_t used = 0;
    for (std::size_t place = 0; place < after.size(); ++place) {
        const MIB_IFROW& row = after[place];
        if (only && RowName(row) != *only)
            continue;
        if (used == figures.size())
            figures.emplace_back();
        InterfaceFigures& f = figures[used++];
        f.name.assign(RowName(row));
        f.index = row.dwIndex;
        f.description.assign(RowDescription(row));
        f.hardwareAddress.clear();
        if (row.dwPhysAddrLen != 0)
            f.hardwareAddress = FormatMacAddress(row.bPhysAddr, row.dwPhysAddrLen);
        f.speedBps = row.dwSpeed;
        f.up = row.dwOperStatus == MIB_IF_OPER_STATUS_OPERATIONAL;
        f.ipv4.clear();
        auto address =
            std::lower_bound(byIndex.begin(), byIndex.end(), row.dwIndex,
                             [](const MIB_IPADDRROW& a, std::uint32_t index) { return a.dwIndex < index; });
        for (; address != byIndex.end() && address->dwIndex == row.dwIndex; ++address)
            f.ipv4.push_back(DottedQuad(address->dwAddr));
        f.rxBytes = row.dwInOctets;
        f.txBytes = row.dwOutOctets;
        f.rxBytesPerSecond = 0;
        f.txBytesPerSecond = 0;
        // A reused index with another name is another interface.
        const EarlierCounters* previous = previousOf(place, row.dwIndex);
        if (previous != nullptr && NameOf(*previous) == RowName(row)) {
            f.rxBytesPerSecond = CounterInterval(previous->inOctets, row.dwInOctets, width) / seconds;
            f.txBytesPerSecond = CounterInterval(previous->outOctets, row.dwOutOctets, width) / seconds;
        }
    }
    figures.resize(used);
}

std::string FormatJson(std::int64_t timestamp, const std::vector<InterfaceFigures>& interfaces) {
    std::string out;
    AppendJson(out, timestamp, interfaces);
    return out;
}

void AppendJson(std::string& out, std::int64_t timestamp, const std::vector<InterfaceFigures>& interfaces) {
    out.reserve(out.size() + 64 + interfaces.size() * 320);
    JsonWriter json(out);
    json.BeginObject().Key("timestamp").Number(timestamp).Key("interfaces").BeginArray();
    for (const InterfaceFigures& f : interfaces) {
        json.BeginObject()
            .Key("name")
            .String(f.name)
            .Key("index")
            .Number(std::uint64_t{f.index})
            .Key("description")
            .String(f.description)
            .Key("hardware_address")
            .String(f.hardwareAddress)
            .Key("speed_bps")
            .Number(f.speedBps)
            .Key("up")
            .Bool(f.up)
            .Key("ipv4")
            .BeginArray();
        for (const std::string& address : f.ipv4)
            json.String(address);
        json.EndArray()
            .Key("rx_bytes")
            .Number(f.rxBytes)
            .Key("tx_bytes")
            .Number(f.txBytes)
            .Key("rx_bytes_per_second")
            .Number(f.rxBytesPerSecond)
            .Key("tx_bytes_per_second")
            .Number(f.txBytesPerSecond)
            .EndObject();
    }
    json.EndArray().EndObject();
    out += '\n';
}

std::string FormatTable(const std::vector<InterfaceFigures>& interfaces, const NumberSeparators& separators) {
    enum Align { Left, Right };
    constexpr std::size_t kColumns = 11;
    static constexpr std::array<const char*, kColumns> kHeaders{
        "NAME", "INDEX",      "STATE", "SPEED", "RX/S", "TX/S", "RX TOTAL", "TX TOTAL", "HARDWARE ADDRESS",
        "IPV4", "DESCRIPTION"};
    static constexpr std::array<Align, kColumns> kAlign{Left,  Right, Left, Right, Right, Right,
                                                        Right, Right, Left, Left,  Left};
    // The separators come from the locale, which is outside input as well.
    const NumberSeparators safe = TerminalSafe(separators);

    // Every cell's text one after another, and where each ends: at a thousand interfaces a string object
    // per cell would take several times the memory of the text, and fresh memory costs page faults.
    std::string cells;
    std::vector<std::size_t> ends;
    cells.reserve((interfaces.size() + 1) * 96);
    ends.reserve((interfaces.size() + 1) * kColumns);
    std::array<std::size_t, kColumns> widths{};
    std::size_t column = 0;
    const auto cell = [&](std::string_view text) {
        cells += text;
        ends.push_back(cells.size());
        widths[column] = std::max(widths[column], ColumnWidth(text));
        column = (column + 1) % kColumns;
    };
    for (const char* text : kHeaders)
        cell(text);
    std::string ipv4;
    for (const InterfaceFigures& f : interfaces) {
        ipv4.clear();
        for (const std::string& address : f.ipv4)
            ipv4.append(ipv4.empty() ? "" : ",").append(address);
        cell(TerminalSafe(f.name));
        cell(std::to_string(f.index));
        cell(f.up ? "up" : "down");
        cell(f.speedBps == 0 ? "unknown" : FormatBitRate(f.speedBps, safe));
        cell(FormatBytes(f.rxBytesPerSecond, safe));
        cell(FormatBytes(f.txBytesPerSecond, safe));
        cell(FormatBytes(f.rxBytes, safe));
        cell(FormatBytes(f.txBytes, safe));
        cell(f.hardwareAddress.empty() ? "-" : f.hardwareAddress);
        cell(ipv4.empty() ? "-" : ipv4);
        cell(TerminalSafe(f.description));
    }

    std::size_t lineLength = 2 * (kColumns - 1) + 1;
    for (const std::size_t width : widths)
        lineLength += width;
    std::string out;
    // Room for every line at its widest, in bytes; a multi-byte character needs a little more.
    out.reserve(ends.size() / kColumns * lineLength + (cells.size() - cells.size() / 2));
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::size_t c = i % kColumns;
        const std::string_view text(cells.data() + begin, ends[i] - begin);
        begin = ends[i];
        const std::size_t pad = widths[c] - ColumnWidth(text);
        if (c != 0)
            out += "  ";
        if (kAlign[c] == Right)
            out.append(pad, ' ');
        out += text;
        if (kAlign[c] == Left && c + 1 < kColumns)
            out.append(pad, ' ');
        if (c + 1 == kColumns) {
            // An empty last column would leave padding at the end of the line.
            out.erase(out.find_last_not_of(' ') + 1);
            out += '\n';
        }
    }
    return out;
}

} // namespace tarvimo::commands
