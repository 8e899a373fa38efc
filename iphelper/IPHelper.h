// Snapshots of the interface and address tables, and the texts of the two kinds of address.
#pragma once

#include "IPHLPAPI.h"
#include "InterfaceSource.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvimo {

// Copies the interface table into `rows`. On success with at least one row, `rows` holds exactly
// those rows in the source's order. On failure, or when the table has no rows, `rows` is left as it
// came in. Returns whether the table was read: a failed read is not an empty table.
bool FetchIfRows(InterfaceSource& source, TMIBIfArray& rows);

// Reads the interface table straight into `rows`, which keeps its capacity: the sampling cycle calls this
// every second with the same array. Returns whether the table was read; when it was not, `rows` is
// empty, so that nothing of an earlier table is taken for the present one.
bool ReadIfRows(InterfaceSource& source, TMIBIfArray& rows);

// The same for the IPv4 address table, in ascending order of address.
bool FetchIPAddrRows(InterfaceSource& source, TMibIPAddrArray& rows);

// "198. 18.  1. 10": each byte right-aligned in three columns, always 15 characters.
std::string FormatIPv4Address(std::uint32_t addrNetworkOrder);

// A row's name: szName up to its first zero, all of it when a name fills it.
std::string_view RowName(const MIB_IFROW& row);
// A row's description: the dwDescrLen bytes of bDescr less the terminating zero, within the array; bytes
// after an inner zero are kept, as the row gives them.
std::string_view RowDescription(const MIB_IFROW& row);

// "02-1A-2B-3C-4D-5E"; "00-00-00-00-00-00" for a count of 0. Counts above 8 are clamped to 8.
std::string FormatMacAddress(const std::uint8_t (&physAddr)[MAXLEN_PHYSADDR], std::uint32_t count);

} // namespace tarvimo
