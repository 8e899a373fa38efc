# The sources of the core library: the interface source (iphelper/, its Linux side in iphelper/linux/)
# and the traffic record with its texts (traffic/). No Qt here. The project builds them as tarvimo_core;
# the fuzzer (fuzz/, a project of its own) builds the parsers alone from TARVIMO_PARSE_SOURCES.
get_filename_component(tarvimo_core_root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

# Bytes in, rows out: nothing here touches a socket. Needs libmnl only.
set(TARVIMO_PARSE_SOURCES ${tarvimo_core_root}/iphelper/linux/NetlinkParse.cpp
                          ${tarvimo_core_root}/iphelper/linux/SockDiagParse.cpp)

set(TARVIMO_CORE_SOURCES
    ${TARVIMO_PARSE_SOURCES}
    ${tarvimo_core_root}/iphelper/IPHelper.cpp
    ${tarvimo_core_root}/iphelper/linux/LinuxInterfaceSource.cpp
    ${tarvimo_core_root}/iphelper/linux/NetlinkChannel.cpp
    ${tarvimo_core_root}/iphelper/linux/NetlinkSocket.cpp
    ${tarvimo_core_root}/iphelper/linux/SockDiagChannel.cpp
    ${tarvimo_core_root}/iphelper/linux/ProcessOwners.cpp
    ${tarvimo_core_root}/iphelper/linux/LinkSpeed.cpp
    ${tarvimo_core_root}/iphelper/linux/DeviceInfo.cpp
    ${tarvimo_core_root}/traffic/TrafficUnit.cpp
    ${tarvimo_core_root}/traffic/DisplayTexts.cpp
    ${tarvimo_core_root}/traffic/TrafficHistory.cpp
    ${tarvimo_core_root}/traffic/TrafficSession.cpp
    ${tarvimo_core_root}/traffic/ProgramTraffic.cpp)
