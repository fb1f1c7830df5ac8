// The phone's content: SMS, contacts and folders as content items, and the
// SMS collections the mobile agent and the driver exchange. Field order is
// the column order of the transport array; the add-in and every driver rely
// on these names, types and positions.
#pragma once

#include <cstdint>
#include <string>

#include "eContents.h"

namespace plx {

class TMobileContentItem : public TContentItem {
public:
    static const TFieldTable& ClassFields();
    const TFieldTable& Fields() const override { return ClassFields(); }

    // For an SMS: 0 unread, 1 read (from the phone); 2 delete on the phone,
    // 3 write to the phone (requests from the add-in).
    std::int32_t Flag = 0;
};

// Fields: ContentType, Flag, ID, Sender, Recipients, Mobile, Content,
// DateTime, FolderId, TypeId.
class TSMSItem : public TMobileContentItem {
public:
    static const TFieldTable& ClassFields();
    const TFieldTable& Fields() const override { return ClassFields(); }

    std::u16string ID;  // the phone's entry id text
    std::u16string Sender;
    std::u16string Recipients;
    std::u16string Mobile;
    std::u16string Content;
    double DateTime = 0;        // OLE date
    std::int32_t FolderId = 0;  // 0 Inbox, 1 Outbox, 2 Sent, 3 Deleted, 4 Drafts, 5.. others
    std::int32_t TypeId = 0;    // the add-in's type: 0 received, 1 new, 2 sent

    // When the last send of this SMS began (OLE date, local time) as its
    // store remembers it, set by LoadItem; 0 when none did. Not a field: it
    // never travels. An SMS bearing it may have reached the phone.
    double SendStarted = 0;
    // Remembers in the SMS's store, before the SMS goes to the phone, that
    // a send begins at time; and forgets it (time 0) once the SMS was filed
    // as sent or the phone refused it. Raises what the store raises. The
    // base has no store and keeps nothing.
    virtual void MarkSending(double time) { (void)time; }
};

// Fields: ContentType, Flag, Name, Mobile, Me, Index.
class TatContactItem : public TMobileContentItem {
public:
    static const TFieldTable& ClassFields();
    const TFieldTable& Fields() const override { return ClassFields(); }

    std::u16string Name;
    std::u16string Mobile;  // also the vCard field TelCell
    std::string Me;         // 8-bit
    std::int32_t Index = 0;
};

// Twenty-six fields: those of TatContactItem, then TelWork, TelHome, TelFax,
// TelCell (the storage of Mobile), TelOther, Email, Title, Org, LUID, VType,
// Version, PhotoType, Photo, Surname, DisplayName, FullName, Notes, TelPref,
// UID, ModifiedDate. This class and every class derived from it report the
// content type "TvCardContactItem", so subclasses travel as plain vCards.
class TvCardContactItem : public TatContactItem {
public:
    static const TFieldTable& ClassFields();
    const TFieldTable& Fields() const override { return ClassFields(); }
    std::string GetContentType() const override { return "TvCardContactItem"; }

    std::u16string TelWork, TelHome, TelFax, TelOther, Email, Title, Org, LUID, VType, Version;
    std::int32_t PhotoType = 0;
    std::string Photo;  // 8-bit
    std::u16string Surname, DisplayName, FullName, Notes;
    std::string TelPref;  // 8-bit
    std::string UID;      // 8-bit
    double ModifiedDate = 0;
};

// Fields: ContentType, ID, Parent, Name (no Flag).
class TFolderItem : public TContentItem {
public:
    static const TFieldTable& ClassFields();
    const TFieldTable& Fields() const override { return ClassFields(); }

    std::int32_t ID = 0;
    std::int32_t Parent = 0;
    std::u16string Name;
};

// SMS of one phone folder. Its own published fields (StartTime, Folder,
// StatusReport, SaveCopy) describe the request; they are not transported.
class TSMSCollection : public TObjectCollection {
public:
    TSMSCollection() : TSMSCollection(ItemClassOf<TSMSItem>()) {}
    static const TFieldTable& ClassFields();
    const TFieldTable& Fields() const override { return ClassFields(); }

    // Typed access; the item class of an SMS collection is TSMSItem or a
    // class derived from it. DISP_E_BADINDEX outside the items.
    TSMSItem* SMS(int i) const { return static_cast<TSMSItem*>(Item(i)); }
    TSMSItem* CurrentSMS() { return static_cast<TSMSItem*>(CurrentItem()); }
    // Append, and the new item.
    TSMSItem* AppendSMS() {
        Append();
        return CurrentSMS();
    }

    double StartTime = 0;       // OLE date: fetch SMS from this time on
    std::int32_t Folder = 0;    // the phone folder number
    bool StatusReport = false;  // request a delivery report when sending
    bool SaveCopy = false;      // keep a copy in the phone's Sent folder

    // Whether a receive that brought page (a transport array of the SMS from
    // from on) asks the phone again, and from when (next). Called on the
    // mobile agent's worker before page is stored, once the pages before it
    // are: nothing stores into the collection meanwhile. The default: a
    // receive is one listing.
    virtual bool ReceiveOnFrom(const Variant& page, double from, double& next);
    // What ReceiveOnFrom answers from the page alone, whatever was stored:
    // it reads nothing of the collection, so the mobile agent asks it on the
    // thread that lists ahead while the UI thread stores.
    virtual bool NextListing(const Variant& page, double from, double& next) const;

protected:
    // For subclasses; their item class must derive from TSMSItem.
    explicit TSMSCollection(TContentItemClass itemClass)
        : TObjectCollection(std::move(itemClass)) {}
};

// An SMS collection its owner (the remote manager) keeps across operations:
// the mobile agent never destroys it.
class TSMSFolder : public TSMSCollection {
public:
    TSMSFolder() = default;
    bool AutoFree() override { return false; }

    std::int32_t Tag = 0;  // the owner's use
};

}  // namespace plx
