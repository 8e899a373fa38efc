#include "IPHelper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarvimo {

namespace {

// The caller's array is replaced only by a successful read with at least one row.
template <typename Array, typename Read> bool FetchRows(Array& rows, Read read) {
    Array snapshot;
    if (!read(snapshot))
        return false;
    if (!snapshot.empty())
        rows = std::move(snapshot);
    return true;
}

} // namespace

bool FetchIfRows(InterfaceSource& source, TMIBIfArray& rows) {
    return FetchRows(rows, [&](TMIBIfArray& snapshot) { return source.ReadIfTable(snapshot); });
}

bool ReadIfRows(InterfaceSource& source, TMIBIfArray& rows) {
    if (source.ReadIfTable(rows))
        return true;
    rows.clear();
    return false;
}

bool FetchIPAddrRows(InterfaceSource& source, TMibIPAddrArray& rows) {
    return FetchRows(rows, [&](TMibIPAddrArray& snapshot) { return source.ReadIpAddrTable(snapshot); });
}

std::string FormatIPv4Address(std::uint32_t addrNetworkOrder) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&addrNetworkOrder);
    char text[4 * 4];
    std::snprintf(text, sizeof text, "%3u.%3u.%3u.%3u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string_view RowName(const MIB_IFROW& row) {
    return {row.szName, ::strnlen(row.szName, sizeof row.szName)};
}

std::string_view RowDescription(const MIB_IFROW& row) {
    const std::size_t length =
        row.dwDescrLen <= 1 ? 0 : std::min<std::size_t>(row.dwDescrLen - 1, sizeof row.bDescr);
    return {reinterpret_cast<const char*>(row.bDescr), length};
}

std::string FormatMacAddress(const std::uint8_t (&physAddr)[MAXLEN_PHYSADDR], std::uint32_t count) {
    if (count == 0)
        return "00-00-00-00-00-00";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::uint32_t used = std::min<std::uint32_t>(count, MAXLEN_PHYSADDR);
    std::string text;
    text.reserve(used * 3);
    for (std::uint32_t i = 0; i < used; ++i) {
        if (i != 0)
            text += '-';
        text += kDigits[physAddr[i] >> 4];
        text += kDigits[physAddr[i] & 0x0F];
    }
    return text;
}

} // namespace tarvimo
