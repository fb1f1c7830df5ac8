// Any mail client item as name=value pairs, and the text that forwards it as
// an SMS. The pairs depend on the item's class (Class):
//   40 contact  class=Contact, Name, MobileTelephoneNumber, Mobile, EMail,
//               BusinessTelephoneNumber, OfficeTel, CompanyName, Department,
//               HomeTelephoneNumber, HomeTel, BusinessFaxNumber, NickName,
//               FullName
//   42 journal  class=Journal, Body, Subject, CreationTime, Time,
//               LastModificationTime, Start, Duration
//   43 mail/SMS class=Mail, subject, body, ASender (sender name property),
//               To (display-to property), Mobile (ASender, else To), DateTime
//   44 note     class=Note, Body, Subject, CreationTime, Time
//   45 post     class=Post, Body, Subject, CreationTime, ReceivedTime,
//               SenderName, LastModificationTime, ExpiryTime
//   48 task     class=Task, DueDate, Subject, Body, CreationTime,
//               LastModificationTime
//   other       Subject, Body (no class; a failure to read them is ignored)
// A pair is present only with a value; setting a name again replaces its
// value in place; names match without regard to case. Dates are text in the
// process's date and time formats (DateTimeToText, OutlookU.h), numbers
// decimal text.
//
// Mail client's thread (the items belong to it).
#pragma once

#include <string>

#include "Outlook.h"
#include "eTntSysUtils.h"

namespace plx {

namespace ol = plx::outlook;

// Adds the item's pairs to list (not cleared first). Except for the last
// class row, a property that cannot be read raises ComError.
void ItemToText(WStringList& list, ol::OutlookItem* item);

// The SMS text that forwards item: with a "class" pair, the language table's
// template of that name ("Contact", "Journal", "Mail", "Note", "Post",
// "Task"; a missing one stands as its own name) with each %name placeholder
// filled from the pairs (ExpandTemplate); without one, the item's Body.
std::u16string ItemForwardText(ol::OutlookItem* item);

}  // namespace plx
