// The remote manager: the phone's SMS folders browsed on the phone itself.
// The folder tree comes from the mobile agent's "Sync_SMSFolders2", each
// folder's messages from "Sync_sms" into a TSMSFolder the form keeps per
// folder number; Delete marks messages for the collection logic to act on at
// the next load, Receive files the selected messages into the matching SMS
// folder of the mail client.
//
// Threads: the form lives on the user-interface thread. The agent's worker
// reaches it only by the begin and end notices of its collections, posted
// as $04D4 and $04D5. A form closed while a load runs leaves that folder's
// collection to the agent, which frees it when the load ends.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>

#include "mLanguageForm.h"

class QAction;
class QLabel;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace plx {

class TMobileAgent;
class TSMSFolder;
class TSMSItem;

inline constexpr std::uint32_t kFolderLoadBeginMessage = 0x04D4;
inline constexpr std::uint32_t kFolderLoadEndMessage = 0x04D5;

// Fills tree with the phone's folders: a root captioned "c_SMSBox" of number
// 0, then each line "id=parent,name" of text (or, for an empty text, of the
// saved folder map) down its path. Lines without a number >= 0 before "=" are
// skipped; path elements are trimmed, empty ones skipped, and a child of the
// same caption (case ignored) is reused. The number is each node's
// Qt::UserRole data; the whole tree is expanded.
void BuildFolderTree(QTreeWidget& tree, std::u16string_view text);
// The image number of a folder node: its number, 0 above 4.
int FolderImageIndex(int folder);

class TRemoteManagerForm : public TOutlookForm {
    Q_OBJECT
public:
    // agent: the add-in's mobile agent (not owned; outlives the form); null
    // gives a form without phone access (the saved folder map, no messages).
    explicit TRemoteManagerForm(TMobileAgent* agent, QWidget* parent = nullptr);
    ~TRemoteManagerForm() override;

    void BuildFolderTree(std::u16string_view text);
    // The selected node's folder number; -1 without a selection.
    int SelectedFolderId() const;
    // The collection of a folder number, created on first use.
    TSMSFolder* FolderCollection(int folder);
    // Whether the first load of that folder was requested.
    bool FolderLoaded(int folder) const;
    void RefillMessageList();

    void Refresh();
    void ToggleDeleteMarks();
    void ReceiveSelected();

    QTreeWidget* TreeView1 = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QLabel* lb_Waiting = nullptr;
    QLabel* lbFolderName = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QAction* A_Refresh = nullptr;
    QAction* A_Delete = nullptr;
    QAction* A_Receive = nullptr;
    QAction* A_Exit = nullptr;

protected:
    // F5 and Delete; Ctrl+Shift+S is not passed on (no caption dump here).
    bool FormKeyDown(QKeyEvent& event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Folder;
    struct Sink;

    void SelectionChanged();
    void StartLoad(Folder& folder);
    void OnLoadBegin();
    void OnLoadEnd(TSMSFolder* collection);
    TSMSItem* RowItem(QTreeWidgetItem* row) const;
    void PlaceWaitingText();

    TMobileAgent* m_agent;
    std::shared_ptr<Sink> m_sink;  // shared with the collections' handlers
    std::map<int, std::unique_ptr<Folder>> m_folders;
};

}  // namespace plx
