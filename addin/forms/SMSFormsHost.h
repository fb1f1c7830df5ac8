// What the send, view and recipient forms need of the add-in that opens
// them: its connected flag, its hidden message window (the requests $048D,
// $04C4 and $04C5 go there) and the held item that a view form hands over
// for Reply and Forward. The add-in's own host (PLXForms.h) reads them from
// TSMS and its component; tests install one of their own.
// User-interface thread.
#pragma once

#include <QIcon>
#include <QString>

#include <cstdint>

#include "Outlook.h"

class QWidget;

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

// The Outlook 2003 look (the add-in's theme "Office2003"): the forms made
// from then on take the add-in's 2003 pictures for their actions and draw
// their menu bar in the colour of its dock.
void SetSMSFormsLook2003(bool on);
bool SMSFormsLook2003();
// The add-in's picture name (AppPath + "pictures/" + name, with "2003" in
// that look) as an icon, its bottom-left pixel's colour transparent;
// fallback when the file is missing.
QIcon AddinPicture(const QString& name, const QIcon& fallback);
// In the 2003 look, the menu bar takes the window colour of the tool bar.
void ApplyLook2003(QWidget& menuBar, const QWidget& toolBar);

}  // namespace plx
