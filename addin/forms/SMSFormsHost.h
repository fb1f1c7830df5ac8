// What the send, view and recipient forms need of the add-in that opens
// them: its connected flag, its hidden message window (the requests $048D,
// $04C4 and $04C5 go there) and the held item that a view form hands over
// for Reply and Forward. The add-in's own host (PLXForms.h) reads them from
// TSMS and its component; tests install one of their own.
// User-interface thread.
#pragma once

#include <cstdint>

#include "Outlook.h"

namespace plx {

class TSMSFormsHost {
public:
    virtual ~TSMSFormsHost() = default;
    // The phone is connected.
    virtual bool Connected() = 0;
    // Posts msg with zero parameters to the add-in's message window.
    virtual void PostToAddin(std::uint32_t msg) = 0;
    // Stores item as the add-in's held item.
    virtual void HoldItem(outlook::OutlookItem* item) = 0;
};

// The installed host; before one is installed, one that is never connected
// and drops what it is given.
TSMSFormsHost& SMSFormsHost();
// Installs host (null: the default again); gives the previous one. Not owned.
TSMSFormsHost* SetSMSFormsHost(TSMSFormsHost* host);

}  // namespace plx
