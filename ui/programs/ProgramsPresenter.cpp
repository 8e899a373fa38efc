#include "ProgramsPresenter.h"

#include "ProgramsPage.h"

#include "iphelper/linux/procfs/ProcessOwners.h"
#include "iphelper/linux/sockdiag/SockDiagChannel.h"

#include <exception>
#include <utility>

namespace tarvimo::ui {

ProgramsMachinery KernelPrograms() {
    ProgramsMachinery machinery;
    machinery.sockets = std::make_unique<netlink::LinuxSocketSource>();
    machinery.owners = std::make_unique<netlink::ProcessOwners>();
    return machinery;
}

ProgramsPresenter::ProgramsPresenter(ProgramsPage& page, ProgramsFactory factory)
    : page_(page), factory_(std::move(factory)) {}

ProgramsPresenter::~ProgramsPresenter() {
    Stop();
}

void ProgramsPresenter::Follow(bool shown) {
    if (shown == shown_)
        return;
    shown_ = shown;
    if (!shown) {
        Stop();
        page_.ShowStarting();
        return;
    }
    try {
        page_.ShowStarting();
        machinery_ = factory_();
        interfaces_ = std::make_unique<InterfaceOctets>();
        traffic_ = std::make_unique<ProgramTraffic>(*machinery_.sockets, *machinery_.owners);
    } catch (const std::exception& failure) {
        Stop();
        page_.ShowFailure(QString::fromUtf8(failure.what()));
    }
}

void ProgramsPresenter::Cycle(const TMIBIfArray* table, const NumberSeparators& separators) {
    if (!traffic_)
        return;
    try {
        // A table that could not be read leaves the interfaces' octets unknown for this reading and the
        // next: the one after it is a baseline again.
        std::optional<Octets> octets;
        if (table != nullptr)
            octets = interfaces_->Next(*table);
        else
            interfaces_ = std::make_unique<InterfaceOctets>();
        page_.Show(traffic_->Tick(octets), separators);
    } catch (const std::exception& failure) {
        Stop();
        page_.ShowFailure(QString::fromUtf8(failure.what()));
    }
}

const ProgramsReading* ProgramsPresenter::Reading() const {
    return traffic_ ? &traffic_->Reading() : nullptr;
}

void ProgramsPresenter::Stop() {
    traffic_.reset();
    interfaces_.reset();
    machinery_ = {};
}

} // namespace tarvimo::ui
