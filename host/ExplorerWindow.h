// The explorer window: folder tree of every store, item list (From, To,
// Subject, Received; sortable; unread in bold), reading pane, the menu bar
// and toolbars rendered from the command bars, and a status bar. What the
// user does reaches the object model's explorer (folder, selection,
// activation, close), so add-ins see it as events.
#pragma once

#include <QMainWindow>

#include "CommandBars.h"
#include "Outlook.h"

class QTreeWidget;
class QTreeWidgetItem;
class QTextBrowser;
class QMenu;
class QToolBar;
class QAction;
class QLabel;

namespace mailhost {

class MailHost;

class ExplorerWindow : public QMainWindow {
    Q_OBJECT
public:
    ExplorerWindow(MailHost& host, plx::ComPtr<plx::outlook::Explorer> explorer);
    ~ExplorerWindow() override;

    plx::outlook::Explorer* Explorer() const { return m_explorer.Get(); }
    // Renders the command bars again (at once; changes are also coalesced).
    void RenderCommandBars();
    void RefreshFolders();
    void RefreshItems();
    // Shows folder (by entry id) and selects its row in the tree.
    void SelectFolder(const std::u16string& entryId);
    // The action rendered for the control with tag, or null.
    QAction* ActionForTag(const std::u16string& tag) const;
    QTreeWidget* FolderTree() const { return m_folders; }
    QTreeWidget* ItemList() const { return m_items; }
    QTextBrowser* ReadingPane() const { return m_reading; }

    // The command bars changed: rendered again once the changes are made.
    void CommandBarsChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildHostActions();
    void FillMenu(QMenu* menu, plx::outlook::CommandBarControls* controls);
    void FillBuiltInMenu(QMenu* menu, const std::u16string& tag);
    QAction* MakeAction(plx::outlook::CommandBarControl* control, QObject* parent, bool inMenu);
    void OnSelectionChanged();
    void OnItemActivated();
    void ShowReading();
    std::vector<plx::ComPtr<plx::outlook::OutlookItem>> SelectedItems() const;
    plx::ComPtr<plx::outlook::MAPIFolder> CurrentFolder() const;
    void NewItem(std::int32_t type);
    void DeleteSelected();
    void MarkSelected(bool unread);
    void MoveSelected();
    void Respond(int kind);
    void AddDataFile();
    void RemoveDataFile();
    void NewFolder();
    // Another writer (an add-in attaching its data file, another process)
    // changed the stores: the tree, or the shown folder's items, follow.
    void WatchStores();
    std::u16string TreeSignature();
    void Guard(const std::function<void()>& action);

    MailHost& m_host;
    plx::ComPtr<plx::outlook::Explorer> m_explorer;
    plx::ComPtr<plx::outlook::NameSpace> m_ns;
    QTreeWidget* m_folders = nullptr;
    QTreeWidget* m_items = nullptr;
    QTextBrowser* m_reading = nullptr;
    QLabel* m_status = nullptr;
    QToolBar* m_standard = nullptr;
    std::vector<QToolBar*> m_barViews;
    std::map<std::u16string, QAction*> m_byTag;
    std::map<std::string, QAction*> m_hostActions;
    std::vector<plx::ComPtr<plx::outlook::OutlookItem>> m_rows;  // items of the list, by row data
    bool m_renderQueued = false;
    bool m_filling = false;
    std::u16string m_treeSignature;  // the folders the tree shows
    int m_shownItems = -1;           // items of the folder the list shows
};

// An image for a control's picture: the bottom-left pixel's colour becomes
// transparent. Null when the file cannot be read.
QIcon PictureIcon(const std::u16string& file);

}  // namespace mailhost
