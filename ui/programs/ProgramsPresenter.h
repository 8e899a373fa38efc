// The Programs page as the window runs it: the sockets' source, their owners and the per-program table
// exist only while the page is in view in a shown window, and take one reading per cycle of the window's
// timer. While nothing shows the page, nothing is open and nothing is read.
#pragma once

#include "iphelper/SocketSource.h"
#include "programs/ProgramTraffic.h"
#include "traffic/DisplayTexts.h"

#include <functional>
#include <memory>

namespace tarvimo::ui {

class ProgramsPage;

// What a reading of per-program traffic is taken from.
struct ProgramsMachinery {
    std::unique_ptr<netlink::SocketSource> sockets;
    std::unique_ptr<netlink::SocketOwners> owners;
};

// Makes the machinery when the page comes into view; it may throw when, say, the kernel refuses its
// socket. The window's makes the kernel's (LinuxSocketSource, ProcessOwners); tests give their own.
using ProgramsFactory = std::function<ProgramsMachinery()>;
ProgramsMachinery KernelPrograms();

class ProgramsPresenter {
public:
    ProgramsPresenter(ProgramsPage& page, ProgramsFactory factory = KernelPrograms);
    ~ProgramsPresenter();

    ProgramsPresenter(const ProgramsPresenter&) = delete;
    ProgramsPresenter& operator=(const ProgramsPresenter&) = delete;

    // Makes the machinery when `shown` and it is not running, lets it go when not `shown`. A page shown
    // again starts its figures anew. A factory that failed is not asked again until the page is shown
    // anew.
    void Follow(bool shown);
    // One reading, when running: `table` is the interface table of this cycle, none when it could not be
    // read. The first reading after the start is the baseline and shows no traffic yet.
    void Cycle(const TMIBIfArray* table, const NumberSeparators& separators);

    bool Running() const { return traffic_ != nullptr; }
    // The last reading while running; nullptr otherwise.
    const ProgramsReading* Reading() const;

private:
    void Stop();

    ProgramsPage& page_;
    ProgramsFactory factory_;
    bool shown_ = false;
    ProgramsMachinery machinery_;
    std::unique_ptr<InterfaceOctets> interfaces_;
    std::unique_ptr<ProgramTraffic> traffic_;
};

} // namespace tarvimo::ui
