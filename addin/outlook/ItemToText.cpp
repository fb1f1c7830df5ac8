/*
 * Turns a mail client item into name=value text pairs and, from those, the SMS text that forwards
 * it. ItemToText picks a branch by the item's class, queries the matching interface and writes
 * through TPairs into the caller's list. ItemForwardText runs it on a fresh list and looks for the
 * class pair, which both says that the class has a branch of its own and names the template to
 * translate and fill.
 */
#include "ItemToText.h"

#include "OutlookMapi.h"
#include "OutlookU.h"
#include "Unknown.h"
#include "WideText.h"
#include "mLanguage.h"

namespace plx {

namespace {

// A refused interface raises through CheckHr, so callers use the result without a null test.
template <class T>
ComPtr<T> As(ol::OutlookItem* item) {
    ComPtr<T> out;
    CheckHr(ComPtr<ol::OutlookItem>(item).As(out));
    return out;
}

// Holds a reference to the caller's list, so the list must outlive it. Pairs that were in the list
// before stay there unless the same name is set again.
class TPairs {
public:
    explicit TPairs(WStringList& list) : m_list(list) {}
    void Set(std::u16string_view name, std::u16string_view value) {
        SetListValue(m_list, name, value);
    }
    void SetDate(std::u16string_view name, OleDate value) { Set(name, DateTimeToText(value)); }
    std::u16string Get(std::u16string_view name) const { return ListValue(m_list, name); }

private:
    WStringList& m_list;
};

}  // namespace

void ItemToText(WStringList& list, ol::OutlookItem* item) {
    TPairs p(list);
    switch (item->Class()) {
        case ol::olContact: {
            auto c = As<ol::ContactItem>(item);
            p.Set(u"class", u"Contact");
            // Name is the last name, the same field that TOutlookContactItem maps its own Name to;
            // the full name has a separate pair below.
            p.Set(u"Name", c->LastName());
            p.Set(u"MobileTelephoneNumber", c->MobileTelephoneNumber());
            // One number under two names, so a template may use either placeholder. The office and
            // home numbers are doubled in the same way.
            p.Set(u"Mobile", c->MobileTelephoneNumber());
            p.Set(u"EMail", c->Email1Address());
            p.Set(u"BusinessTelephoneNumber", c->BusinessTelephoneNumber());
            p.Set(u"OfficeTel", c->BusinessTelephoneNumber());
            p.Set(u"CompanyName", c->CompanyName());
            p.Set(u"Department", c->Department());
            p.Set(u"HomeTelephoneNumber", c->HomeTelephoneNumber());
            p.Set(u"HomeTel", c->HomeTelephoneNumber());
            p.Set(u"BusinessFaxNumber", c->BusinessFaxNumber());
            p.Set(u"NickName", c->NickName());
            p.Set(u"FullName", c->FullName());
            break;
        }
        case ol::olJournal: {
            auto j = As<ol::JournalItem>(item);
            p.Set(u"class", u"Journal");
            p.Set(u"Body", item->Body());
            p.Set(u"Subject", item->Subject());
            p.SetDate(u"CreationTime", item->CreationTime());
            p.SetDate(u"Time", item->CreationTime());
            p.SetDate(u"LastModificationTime", item->LastModificationTime());
            p.SetDate(u"Start", j->Start());
            p.Set(u"Duration", IntToWide(j->Duration()));
            break;
        }
        case ol::olMail: {
            auto m = As<ol::MailItem>(item);
            p.Set(u"class", u"Mail");
            p.Set(u"subject", item->Subject());
            p.Set(u"body", item->Body());
            p.Set(u"ASender", GetItemPropText(item, ol::PR_SENDER_NAME_W));
            p.Set(u"To", GetItemPropText(item, ol::PR_DISPLAY_TO_W));
            // A received SMS names its sender; one written for sending, its recipients.
            auto sender = p.Get(u"ASender");
            // Reads back the pairs just set instead of the properties: with an empty ASender and
            // To holding "13912345678", Mobile becomes "13912345678".
            p.Set(u"Mobile", sender.empty() ? p.Get(u"To") : sender);
            p.SetDate(u"DateTime", m->ReceivedTime());
            break;
        }
        case ol::olNote:
            p.Set(u"class", u"Note");
            p.Set(u"Body", item->Body());
            p.Set(u"Subject", item->Subject());
            p.SetDate(u"CreationTime", item->CreationTime());
            p.SetDate(u"Time", item->CreationTime());
            break;
        // A post is read through the mail interface, which supplies its received time, sender name
        // and expiry time; an object without that interface raises here.
        case ol::olPost: {
            auto m = As<ol::MailItem>(item);
            p.Set(u"class", u"Post");
            p.Set(u"Body", item->Body());
            p.Set(u"Subject", item->Subject());
            p.SetDate(u"CreationTime", item->CreationTime());
            p.SetDate(u"ReceivedTime", m->ReceivedTime());
            p.Set(u"SenderName", m->SenderName());
            p.SetDate(u"LastModificationTime", item->LastModificationTime());
            p.SetDate(u"ExpiryTime", m->ExpiryTime());
            break;
        }
        case ol::olTask: {
            auto t = As<ol::TaskItem>(item);
            p.Set(u"class", u"Task");
            p.SetDate(u"DueDate", t->DueDate());
            p.Set(u"Subject", item->Subject());
            p.Set(u"Body", item->Body());
            p.SetDate(u"CreationTime", item->CreationTime());
            p.SetDate(u"LastModificationTime", item->LastModificationTime());
            break;
        }
        // Sets no class pair, and ItemForwardText relies on that to tell these items apart.
        // Subject is read first, so if it fails Body is not tried, while a failing Body leaves
        // Subject in the list.
        default:
            try {
                p.Set(u"Subject", item->Subject());
                p.Set(u"Body", item->Body());
            } catch (const ComError&) {
                // An item without these properties gives what it has.
            }
            break;
    }
}

std::u16string ItemForwardText(ol::OutlookItem* item) {
    WStringList pairs;
    ItemToText(pairs, item);
    std::u16string cls;
    // This read of Body is outside the try block of ItemToText, so a failure here reaches the
    // caller.
    if (!FindListValue(pairs, u"class", cls)) return item->Body();
    return ExpandTemplate(Translate(cls), &pairs);
}

}  // namespace plx
