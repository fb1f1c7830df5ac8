// A phone device folder in a fresh temporary folder with one "SMS" store, a
// session on it and its five standard folders opened.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "MsgStore.h"
#include "StoreAdmin.h"
#include "TempFolder.h"

namespace plx::mapi::test {

// Gives an empty id when the row has no PR_ENTRYID, so a missing column shows up in the caller's
// next comparison or open call and not as a null dereference here.
inline EntryId EntryOf(const Row& row) {
    const PropValue* v = FindProp(row, PR_ENTRYID);
    return v ? v->bin : EntryId{};
}

// The first store of the session with that display name, as the agent finds it.
inline HRESULT OpenStore(const std::shared_ptr<IMAPISession>& session, const std::u16string& name,
                         std::shared_ptr<IMsgStore>& store) {
    std::shared_ptr<IMAPITable> table;
    HRESULT hr = session->GetMsgStoresTable(0, table);
    if (FAILED(hr)) return hr;
    // Both columns are needed: the name picks the row and the entry id opens it.
    hr = table->SetColumns({PR_ENTRYID, PR_DISPLAY_NAME_W}, 0);
    if (FAILED(hr)) return hr;
    for (;;) {
        RowSet rows;
        // Each call returns one row and moves the table's cursor on, so an empty set means that
        // the last store has been passed.
        hr = table->QueryRows(1, 0, rows);
        if (FAILED(hr)) return hr;
        if (rows.empty()) return MAPI_E_NOT_FOUND;
        const PropValue* n = FindProp(rows[0], PR_DISPLAY_NAME_W);
        if (n && n->str == name) return session->OpenMsgStore(EntryOf(rows[0]), 0, store);
    }
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before anything is built, so a fault still set from earlier cannot strike the
        // set-up itself.
        ClearFaults();
        ASSERT_EQ(CreateStandardStore(m_dir), S_OK);
        ASSERT_EQ(LogonSession(m_dir, m_session), S_OK);
        ASSERT_EQ(OpenStore(m_session, u"SMS", m_store), S_OK);
        // The store holds the entry id of each standard folder as a property. The loop index
        // doubles as the enum value, which is why Folder() can index m_folders with a plain cast.
        for (int i = 0; i < kStandardFolderCount; ++i) {
            PropValue v;
            ASSERT_EQ(HrGetOneProp(m_store.get(), StandardFolderTag(StandardFolder(i)), v), S_OK);
            ASSERT_EQ(m_session->OpenFolder(v.bin, 0, m_folders[i]), S_OK);
        }
    }
    // The folder pointers are not reset here. They go with the fixture, whose members are
    // destroyed in reverse order, so m_tmp outlives every object opened on its files.
    void TearDown() override {
        ClearFaults();
        m_store.reset();
        m_session.reset();
    }

    IMAPIFolder* Folder(StandardFolder f) { return m_folders[static_cast<int>(f)].get(); }
    EntryId FolderEntryOf(StandardFolder f) {
        PropValue v;
        EXPECT_EQ(HrGetOneProp(m_store.get(), StandardFolderTag(f), v), S_OK);
        return v.bin;
    }

    // A message made through the object model, as the agent saves one.
    EntryId AddMessage(StandardFolder f, const std::u16string& subject, std::int64_t delivery,
                       std::int32_t flags = 0) {
        std::shared_ptr<IMessage> m;
        EXPECT_EQ(Folder(f)->CreateMessage(0, m), S_OK);
        // An EXPECT does not end the function, so a failed create has to leave here before the
        // null message is used.
        if (!m) return {};
        EXPECT_EQ(m->SetProps({PropValue::Text(PR_SUBJECT_W, subject),
                               PropValue::Time(PR_MESSAGE_DELIVERY_TIME, delivery),
                               PropValue::Long(PR_MESSAGE_FLAGS, flags)}),
                  S_OK);
        // The entry id is read only after the save, once the message is stored in its folder.
        EXPECT_EQ(m->SaveChanges(0), S_OK);
        PropValue id;
        EXPECT_EQ(HrGetOneProp(m.get(), PR_ENTRYID, id), S_OK);
        return id.bin;
    }

    std::vector<EntryId> ContentsOf(IMAPIFolder* folder) {
        std::vector<EntryId> ids;
        std::shared_ptr<IMAPITable> table;
        EXPECT_EQ(folder->GetContentsTable(0, table), S_OK);
        if (!table) return ids;
        EXPECT_EQ(table->SetColumns({PR_ENTRYID}, 0), S_OK);
        RowSet rows;
        while (SUCCEEDED(table->QueryRows(1, 0, rows)) && !rows.empty())
            ids.push_back(EntryOf(rows[0]));
        return ids;
    }

    plx::test::TempFolder m_tmp;
    // Initialised from m_tmp, so it must stay declared after it.
    std::filesystem::path m_dir = m_tmp.path();
    std::shared_ptr<IMAPISession> m_session;
    std::shared_ptr<IMsgStore> m_store;
    std::shared_ptr<IMAPIFolder> m_folders[kStandardFolderCount];
};

}  // namespace plx::mapi::test
