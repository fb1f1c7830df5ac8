// Private to the object model: the item and folder objects.
#pragma once

#include "OutlookMapi.h"
#include "Session.h"

namespace plx::outlook::detail {

// A distribution list member.
struct DistMember {
    std::u16string name;
    std::u16string address;
    std::u16string id;  // the address entry's ID
};
// A member made from a contact: this, then the contact's EntryID.
inline constexpr std::u16string_view kContactMemberPrefix = u"0000000001";

// Both directions work on a plain byte vector, the form in which Prop keeps a binary value, so a
// whole member list fits in one property of the item.
std::vector<DistMember> DecodeMembers(const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> EncodeMembers(const std::vector<DistMember>& members);
std::int64_t OleLocalToFileTime(OleDate local);
OleDate FileTimeToOleLocal(std::int64_t ticks);
std::u16string DisplayToText(std::u16string_view to);
std::int32_t ClassOfItemType(std::int32_t type);
// A MAPI value as stored; fails (with why, for the caller's error) for a
// computed property or a type the store does not keep.
HRESULT PropOfValue(const SPropValue& v, Prop& p, std::u16string& why);

ComPtr<MAPIFolder> MakeFolder(const std::shared_ptr<Session>& session,
                              const std::shared_ptr<MailStore>& store, std::int64_t id);
void OpenInspector(const std::shared_ptr<Session>& session, ComPtr<OutlookItem> item);

// A folder object is a handle: it holds the store and the folder's row id, and no copy of the row.
// With nothing cached here, two objects for the same folder have no state of their own that could
// disagree.
class FolderImpl final : public ComObject<MAPIFolder> {
public:
    // Stores its arguments and reads nothing, so an id whose folder is gone is not noticed at
    // construction.
    FolderImpl(std::shared_ptr<Session> session, std::shared_ptr<MailStore> store, std::int64_t id)
        : m_session(std::move(session)), m_store(std::move(store)), m_id(id) {}

    std::u16string Name() override;
    void SetName(std::u16string_view name) override;
    std::u16string EntryID() override;
    std::u16string StoreID() override;
    ComPtr<MAPIFolder> Parent() override;
    // The return type is written out in full because inside this class the plain name Folders
    // means this method. Items below needs the same.
    ComPtr<plx::outlook::Folders> Folders() override;
    ComPtr<plx::outlook::Items> Items() override;
    OlItemType DefaultItemType() override;
    std::u16string WebViewURL() override;
    void SetWebViewURL(std::u16string_view url) override;
    bool WebViewOn() override;
    void SetWebViewOn(bool on) override;
    std::u16string FolderPath() override;
    std::filesystem::path StoreFilePath() override;
    void Delete() override;

    // A reference to the member itself: copy the pointer if the store has to outlive this object.
    const std::shared_ptr<MailStore>& Store() const { return m_store; }
    std::int64_t Id() const { return m_id; }
    // Returned by value, so the row is a snapshot; a later change to the folder does not show in
    // it.
    FolderRow Row();

private:
    std::shared_ptr<Session> m_session;
    // Shared ownership keeps the database connection open for as long as an object on it lives,
    // since MailStore's destructor closes it.
    std::shared_ptr<MailStore> m_store;
    // The id column of the store's folders table. It has meaning only together with m_store,
    // because another store counts its own ids from 1.
    std::int64_t m_id;
};

// One class carries the interfaces of every item kind, and m_cls tells which kind an object is.
// Property values live in two layers: m_saved as read from the store, and m_pending with the sets
// and deletions not yet written. MailStore::SaveItem takes the second layer alone and merges it
// into the row as it is stored at that moment.
class ItemImpl final
    : public ComObject<OutlookItem, PostItem, ContactItem, DistListItem, AppointmentItem,
                       JournalItem, NoteItem, TaskItem, IMessage, IConnectionPointContainer> {
    using Base = ComObject<OutlookItem, PostItem, ContactItem, DistListItem, AppointmentItem,
                           JournalItem, NoteItem, TaskItem, IMessage, IConnectionPointContainer>;

public:
    // A new, unsaved item that lands in folder.
    ItemImpl(std::shared_ptr<Session> session, std::shared_ptr<MailStore> store,
             std::int64_t folder, std::int32_t cls);
    // A saved item as read.
    ItemImpl(std::shared_ptr<Session> session, std::shared_ptr<MailStore> store, ItemRow row);
    ~ItemImpl() override;

    // The live object of a saved item, else one read now (MAPI_E_OBJECT_DELETED).
    static ComPtr<OutlookItem> Find(const std::shared_ptr<Session>& session,
                                    const std::shared_ptr<MailStore>& store, std::int64_t id);

    // Overrides the base's answer: the base lists the interfaces of all item kinds together, while
    // one object has a single class in m_cls.
    HRESULT QueryInterface(const IID& iid, void** out) override;
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override;

    // A plain cast without a range check, so the number passes through as the constructor or the
    // stored row gave it.
    OlObjectClass Class() override { return OlObjectClass(m_cls); }
    std::u16string MessageClass() override;
    void SetMessageClass(std::u16string_view value) override;
    std::u16string Subject() override;
    void SetSubject(std::u16string_view value) override;
    std::u16string Body() override;
    void SetBody(std::u16string_view value) override;
    std::u16string EntryID() override;
    OleDate CreationTime() override;
    OleDate LastModificationTime() override;
    bool UnRead() override;
    void SetUnRead(bool value) override;
    bool Saved() override;
    ComPtr<MAPIFolder> Parent() override;
    void Save() override;
    ComPtr<OutlookItem> Move(MAPIFolder* folder) override;
    void Delete() override;
    void Display() override;
    ComPtr<IUnknown> MAPIObject() override;
    // The three responses share Respond and differ in the kind they pass: 0 replies, 1 replies to
    // all, 2 forwards.
    ComPtr<OutlookItem> Reply() override { return Respond(0); }
    ComPtr<OutlookItem> ReplyAll() override { return Respond(1); }
    ComPtr<OutlookItem> Forward() override { return Respond(2); }

    std::u16string To() override;
    void SetTo(std::u16string_view value) override;
    std::u16string CC() override;
    void SetCC(std::u16string_view value) override;
    std::u16string Bcc() override;
    void SetBcc(std::u16string_view value) override;
    std::u16string SenderName() override;
    OleDate ReceivedTime() override;
    void SetReceivedTime(OleDate local) override;
    OleDate SentOn() override;
    OleDate ExpiryTime() override;
    void SetExpiryTime(OleDate local) override;

    std::u16string FirstName() override;
    void SetFirstName(std::u16string_view value) override;
    std::u16string LastName() override;
    void SetLastName(std::u16string_view value) override;
    std::u16string FullName() override;
    void SetFullName(std::u16string_view value) override;
    std::u16string NickName() override;
    void SetNickName(std::u16string_view value) override;
    std::u16string MobileTelephoneNumber() override;
    void SetMobileTelephoneNumber(std::u16string_view value) override;
    std::u16string Email1Address() override;
    void SetEmail1Address(std::u16string_view value) override;
    std::u16string BusinessTelephoneNumber() override;
    void SetBusinessTelephoneNumber(std::u16string_view value) override;
    std::u16string HomeTelephoneNumber() override;
    void SetHomeTelephoneNumber(std::u16string_view value) override;
    std::u16string BusinessFaxNumber() override;
    void SetBusinessFaxNumber(std::u16string_view value) override;
    std::u16string CompanyName() override;
    void SetCompanyName(std::u16string_view value) override;
    std::u16string Department() override;
    void SetDepartment(std::u16string_view value) override;
    std::u16string JobTitle() override;
    void SetJobTitle(std::u16string_view value) override;

    std::u16string DLName() override;
    void SetDLName(std::u16string_view value) override;
    std::int32_t MemberCount() override;
    ComPtr<Recipient> GetMember(std::int32_t index) override;
    // Two overloads: this one takes a contact object, the next a bare name and address.
    void AddMember(ContactItem* contact) override;
    void AddMember(std::u16string_view name, std::u16string_view address) override;
    void RemoveMember(std::int32_t index) override;

    OleDate Start() override;
    void SetStart(OleDate local) override;
    std::int32_t Duration() override;
    void SetDuration(std::int32_t minutes) override;
    std::u16string Location() override;
    void SetLocation(std::u16string_view value) override;
    OleDate DueDate() override;
    void SetDueDate(OleDate local) override;

    HRESULT GetProps(const ULONG* tags, ULONG count, ULONG flags, ULONG* valueCount,
                     SPropValue** values) override;
    HRESULT SetProps(ULONG count, const SPropValue* values) override;
    HRESULT DeleteProps(const ULONG* tags, ULONG count) override;
    HRESULT SaveChanges(ULONG flags) override;
    HRESULT SetReadFlag(ULONG flags) override;

    // Fires the item's Close; false when a sink cancelled.
    bool FireClose();
    // Every property as it stands (saved, with pending changes over it).
    std::vector<Prop> AllProps();
    std::vector<DistMember> Members();
    // The item's own pointer by reference, as in FolderImpl.
    const std::shared_ptr<MailStore>& Store() const { return m_store; }

private:
    void CheckAlive() const;
    void Unregister();
    // Get and Remove go by the property id alone, the key of PropMap, while Text, Date and Long
    // take a full tag, which carries the type as well.
    const Prop* Get(ULONG pid) const;
    void Put(Prop p);
    void Remove(ULONG pid);
    std::u16string Text(ULONG tag);
    void SetText(ULONG tag, std::u16string_view value);
    OleDate Date(ULONG tag);
    void SetDate(ULONG tag, OleDate local);
    std::int32_t Long(ULONG tag);
    void SetLong(ULONG tag, std::int32_t value);
    void SetMembers(const std::vector<DistMember>& members);
    // Store and folder are parameters, so the target need not be the item's present m_store and
    // m_folder.
    void WriteTo(const std::shared_ptr<MailStore>& store, std::int64_t folder);
    ComPtr<OutlookItem> Respond(int kind);

    std::shared_ptr<Session> m_session;
    std::shared_ptr<MailStore> m_store;
    // SaveItem takes 0 as the request to insert and returns the new row's id. Stored ids start at
    // 1, so 0 cannot name a real item.
    std::int64_t m_id = 0;  // 0 until saved
    // SaveItem writes the folder column on updates too, so the value passed decides where the item
    // lies afterwards.
    std::int64_t m_folder = 0;
    // Goes into the row on insert; SaveItem's update leaves the class column as it is.
    std::int32_t m_cls = 0;
    PropMap m_saved;
    // SaveItem erases the deleted pids first and then applies the set ones, so a pid present in
    // both ends up set.
    ItemChanges m_pending;
    bool m_deleted = false;
    ConnectionPoints m_points;
    // Declared after m_points, so it is released first when the item is destroyed.
    ComPtr<ConnectionPoint> m_events;
};

}  // namespace plx::outlook::detail
