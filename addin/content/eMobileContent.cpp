/*
 * Builds the field tables that let content items and SMS collections be read and written by name,
 * and supplies the default answers on whether a receive continues. Each item table starts from its
 * base class's table and appends its own entries, so an item's column positions come from the
 * whole chain. Collections have a separate table for the request itself. The order of the entries
 * and the C++ type of each member together fix the transport layout, so inserting, moving or
 * retyping an entry changes what the other end reads.
 */
#include "eMobileContent.h"

namespace plx {

const TFieldTable& TMobileContentItem::ClassFields() {
    // Built on the first call. The initializer calls the base's ClassFields(), so the base table
    // exists first, whatever the order of static initialization across source files.
    static const TFieldTable table(&TContentItem::ClassFields(),
                                   {MemberField(u"Flag", &TMobileContentItem::Flag)});
    return table;
}

const TFieldTable& TSMSItem::ClassFields() {
    using T = TSMSItem;
    // ContentType and Flag take positions 0 and 1, so ID is at 2 and TypeId at 9.
    static const TFieldTable table(
        &TMobileContentItem::ClassFields(),
        {MemberField(u"ID", &T::ID), MemberField(u"Sender", &T::Sender),
         MemberField(u"Recipients", &T::Recipients), MemberField(u"Mobile", &T::Mobile),
         MemberField(u"Content", &T::Content), MemberField(u"DateTime", &T::DateTime),
         MemberField(u"FolderId", &T::FolderId), MemberField(u"TypeId", &T::TypeId)});
    return table;
}

const TFieldTable& TatContactItem::ClassFields() {
    using T = TatContactItem;
    // Me is a std::string, so it becomes an AnsiString field and is converted from the system code
    // page, unlike Name and Mobile.
    static const TFieldTable table(
        &TMobileContentItem::ClassFields(),
        {MemberField(u"Name", &T::Name), MemberField(u"Mobile", &T::Mobile),
         MemberField(u"Me", &T::Me), MemberField(u"Index", &T::Index)});
    return table;
}

const TFieldTable& TvCardContactItem::ClassFields() {
    using T = TvCardContactItem;
    // TelCell, at position 9, and the inherited Mobile, at 3, share one member: if a record holds
    // different texts for them, the one written last remains in both.
    static const TFieldTable table(&TatContactItem::ClassFields(),
                                   {MemberField(u"TelWork", &T::TelWork),
                                    MemberField(u"TelHome", &T::TelHome),
                                    MemberField(u"TelFax", &T::TelFax),
                                    MemberField(u"TelCell", &TatContactItem::Mobile),
                                    MemberField(u"TelOther", &T::TelOther),
                                    MemberField(u"Email", &T::Email),
                                    MemberField(u"Title", &T::Title),
                                    MemberField(u"Org", &T::Org),
                                    MemberField(u"LUID", &T::LUID),
                                    MemberField(u"VType", &T::VType),
                                    MemberField(u"Version", &T::Version),
                                    MemberField(u"PhotoType", &T::PhotoType),
                                    MemberField(u"Photo", &T::Photo),
                                    MemberField(u"Surname", &T::Surname),
                                    MemberField(u"DisplayName", &T::DisplayName),
                                    MemberField(u"FullName", &T::FullName),
                                    MemberField(u"Notes", &T::Notes),
                                    MemberField(u"TelPref", &T::TelPref),
                                    MemberField(u"UID", &T::UID),
                                    MemberField(u"ModifiedDate", &T::ModifiedDate)});
    return table;
}

const TFieldTable& TFolderItem::ClassFields() {
    using T = TFolderItem;
    // Extends TContentItem directly, so ID is at position 1, not 2 as in an SMS.
    static const TFieldTable table(&TContentItem::ClassFields(),
                                   {MemberField(u"ID", &T::ID), MemberField(u"Parent", &T::Parent),
                                    MemberField(u"Name", &T::Name)});
    return table;
}

const TFieldTable& TSMSCollection::ClassFields() {
    using T = TSMSCollection;
    // The null base makes StartTime position 0; record columns come from the item class's table
    // instead.
    static const TFieldTable table(
        nullptr,
        {MemberField(u"StartTime", &T::StartTime), MemberField(u"Folder", &T::Folder),
         MemberField(u"StatusReport", &T::StatusReport), MemberField(u"SaveCopy", &T::SaveCopy)});
    return table;
}

// Leaves next unset, so a caller may use it only after a true result.
bool TSMSCollection::ReceiveOnFrom(const Variant&, double, double&) {
    return false;
}

bool TSMSCollection::NextListing(const Variant&, double, double&) const {
    return false;
}

}  // namespace plx
