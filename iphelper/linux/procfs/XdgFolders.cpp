#include "iphelper/linux/procfs/XdgFolders.h"

#include "base/Places.h"

namespace tarvimo::netlink::procfs {

std::vector<std::string> DataDirsFromEnvironment() {
    return XdgDataFolders();
}

} // namespace tarvimo::netlink::procfs
