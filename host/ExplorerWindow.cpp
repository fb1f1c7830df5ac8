/*
 * Shows a mail store in a window with a folder tree, an item list and a reading pane, and turns
 * clicks and commands into calls on the object model behind it. Choosing a folder sets it on the
 * explorer and reloads the list; selecting rows hands their items to the explorer and fills the
 * pane. The rows refer to m_rows by index, so the two are rebuilt together, and m_filling silences
 * widget signals meanwhile. Menus and extra toolbars are rendered from the explorer's command
 * bars, while a timer compares the stores with what is shown and reloads on a difference.
 */
#include "ExplorerWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "MailHost.h"
#include "OutlookMapi.h"
#include "Presenter.h"
#include "QtText.h"
#include "WideText.h"

namespace mailhost {

using namespace plx::outlook;
using plx::ComPtr;

namespace {

// "2026-07-01 12:00" for a local OLE date, empty for none.
QString DateText(plx::OleDate d) {
    plx::SystemTime t;
    if (d == kNoDate || !plx::OleDateToSystemTime(d, t)) return {};
    // Sixteen characters are ten for the date, a space and five for hour and minute, so whatever
    // follows the minutes is cut.
    return QString::fromStdString(plx::FormatSystemTime(t)).left(16);
}

// kRowRole holds a folder's entry ID in the folder tree but an index into m_rows in the item list.
// kSortRole holds the text that ItemRow compares.
enum Role { kRowRole = Qt::UserRole, kSortRole = Qt::UserRole + 1 };
// How often the window looks for stores, folders and items changed by others.
constexpr int kWatchMs = 1000;

// Sorts the Received column by its date, the others by text.
class ItemRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // The comparison is textual for the date column too, so RefreshItems must store dates as
    // fixed-width text. A row outside a tree compares by column 0.
    bool operator<(const QTreeWidgetItem& other) const override {
        int c = treeWidget() ? treeWidget()->sortColumn() : 0;
        return data(c, kSortRole)
                   .toString()
                   .compare(other.data(c, kSortRole).toString(), Qt::CaseInsensitive) < 0;
    }
};

}  // namespace

// Makes one colour of the picture transparent: the colour of its bottom-left pixel. An empty name
// or an unreadable file gives a null icon, which MakeAction tests for.
QIcon PictureIcon(const std::u16string& file) {
    if (file.empty()) return {};
    QImage image(Q(file));
    if (image.isNull()) return {};
    // The loop reads a scan line as QRgb values, which needs 32 bits per pixel, and clearing a
    // pixel needs an alpha channel.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Copied before the loop, which overwrites this very pixel. Alpha is masked out of the
    // comparison, so 0xFFFF00FF and 0x80FF00FF count as the same colour.
    const QRgb key = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0x00FFFFFF) == (key & 0x00FFFFFF)) line[x] = qRgba(0, 0, 0, 0);
    }
    return QIcon(QPixmap::fromImage(image));
}

// The order matters: the widgets must exist before they are connected and filled, and the host
// actions before RenderCommandBars puts them into menus.
ExplorerWindow::ExplorerWindow(MailHost& host, ComPtr<plx::outlook::Explorer> explorer)
    : m_host(host), m_explorer(std::move(explorer)), m_ns(host.App()->GetNamespace(u"MAPI")) {
    // The window deletes itself once a close is accepted, so no other owner may delete it, and
    // pointers to it end there.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("explorer");
    resize(1000, 640);
    setMinimumSize(640, 400);

    auto* split = new QSplitter(Qt::Horizontal, this);
    m_folders = new QTreeWidget(split);
    m_folders->setObjectName("folders");
    m_folders->setHeaderLabel(tr("Folders"));
    auto* right = new QSplitter(Qt::Vertical, split);
    m_items = new QTreeWidget(right);
    m_items->setObjectName("items");
    m_items->setHeaderLabels({tr("From"), tr("To"), tr("Subject"), tr("Received")});
    m_items->setRootIsDecorated(false);
    m_items->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_items->setSortingEnabled(true);
    m_items->sortByColumn(3, Qt::DescendingOrder);
    m_items->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    m_reading = new QTextBrowser(right);
    m_reading->setObjectName("reading");
    split->setStretchFactor(1, 3);
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    setCentralWidget(split);
    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    // The signal also fires while RefreshFolders clears and refills the tree. Without the
    // m_filling test a rebuild would change the explorer's folder.
    connect(m_folders, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item || m_filling) return;
        Guard([&] {
            m_explorer->SetCurrentFolder(
                m_ns->GetFolderFromID(W(item->data(0, kRowRole).toString())).Get());
            RefreshItems();
        });
    });
    connect(m_items, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
    connect(m_items, &QTreeWidget::itemActivated, this, [this] { OnItemActivated(); });

    BuildHostActions();
    RefreshFolders();
    // Needs the rows made by RefreshFolders. Making the row current fires the handler above, which
    // loads the item list.
    if (m_explorer->CurrentFolder()) SelectFolder(m_explorer->CurrentFolder()->EntryID());
    RenderCommandBars();
    setWindowTitle(Q(m_explorer->Caption()));

    // As a child of the window the timer dies with it, so no tick reaches a deleted window.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this] { WatchStores(); });
    watch->start(kWatchMs);
}

ExplorerWindow::~ExplorerWindow() = default;

// Runs a user command and shows a ComError as a message box; exceptions of other types pass
// through. The queued refresh has the window as its context, so Qt drops it if the window is
// destroyed first.
void ExplorerWindow::Guard(const std::function<void()>& action) {
    try {
        action();
    } catch (const plx::ComError& e) {
        plx::ShowMessageBox(e.Description(), u"mailhost", plx::MB_OK | plx::MB_ICONWARNING);
        // Another process may have changed the tree; rebuilt once the signal
        // that got here has returned (its rows must not go under it).
        QMetaObject::invokeMethod(
            this,
            [this] {
                RefreshFolders();
                RefreshItems();
            },
            Qt::QueuedConnection);
    }
}

void ExplorerWindow::BuildHostActions() {
    // Registers an action under the key by which the menus and the Standard toolbar find it. The
    // window owns the actions, so they outlive a rebuild of the menu bar. Each one runs inside
    // Guard, so the commands can let a ComError escape.
    auto add = [&](const char* key, const QString& text, QKeySequence keys = {},
                   std::function<void()> run = {}) {
        auto* a = new QAction(text, this);
        if (!keys.isEmpty()) a->setShortcut(keys);
        connect(a, &QAction::triggered, this, [this, run] { Guard(run); });
        m_hostActions[key] = a;
        return a;
    };
    add("new-mail", tr("New &Mail"), QKeySequence::New, [this] { NewItem(olMailItem); });
    add("new-contact", tr("New &Contact"), {}, [this] { NewItem(olContactItem); });
    add("new-list", tr("New &Distribution List"), {}, [this] { NewItem(olDistributionListItem); });
    add("new-folder", tr("New &Folder..."), {}, [this] { NewFolder(); });
    add("add-data-file", tr("&Add Data File..."), QKeySequence::Open, [this] { AddDataFile(); });
    add("remove-data-file", tr("&Remove Data File"), {}, [this] { RemoveDataFile(); });
    add("exit", tr("E&xit"), QKeySequence::Quit, [this] { m_host.Shutdown(0); });
    add("delete", tr("&Delete"), QKeySequence::Delete, [this] { DeleteSelected(); });
    add("mark-read", tr("Mark as &Read"), {}, [this] { MarkSelected(false); });
    add("mark-unread", tr("Mark as &Unread"), {}, [this] { MarkSelected(true); });
    add("move", tr("&Move to Folder..."), {}, [this] { MoveSelected(); });
    add("refresh", tr("&Refresh"), QKeySequence::Refresh, [this] {
        RefreshFolders();
        RefreshItems();
    });
    add("go-inbox", tr("&Inbox"), {},
        [this] { SelectFolder(m_ns->GetDefaultFolder(olFolderInbox)->EntryID()); });
    add("go-contacts", tr("&Contacts"), {},
        [this] { SelectFolder(m_ns->GetDefaultFolder(olFolderContacts)->EntryID()); });
    add("addins", tr("&Add-ins..."), {}, [this] {
        std::u16string text = u"Loaded add-ins:";
        for (const auto& id : m_host.AddIns()->Loaded()) text += u"\n" + id;
        if (m_host.AddIns()->Count() == 0) text += u"\n(none)";
        plx::ShowMessageBox(text, u"Add-ins", plx::MB_OK | plx::MB_ICONINFORMATION);
    });
    add("open", tr("&Open"), {}, [this] { OnItemActivated(); });
    add("reply", tr("&Reply"), QKeySequence(Qt::CTRL | Qt::Key_R), [this] { Respond(0); });
    add("reply-all", tr("Reply to &All"), {}, [this] { Respond(1); });
    add("forward", tr("&Forward"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] { Respond(2); });
    add("about", tr("&About mailhost"), {}, [] {
        plx::ShowMessageBox(u"mailhost: the mail client of Vesk Palmlink.", u"About mailhost",
                            plx::MB_OK | plx::MB_ICONINFORMATION);
    });

    // This toolbar is not entered in m_barViews, so RenderCommandBars leaves it in place when it
    // replaces the others.
    m_standard = addToolBar(tr("Standard"));
    m_standard->setObjectName("standard");
    for (const char* key : {"new-mail", "new-contact", "delete", "reply", "forward"})
        m_standard->addAction(m_hostActions[key]);
    // Theme icons where the desktop has them, the style's own otherwise.
    const std::pair<const char*, std::pair<const char*, QStyle::StandardPixmap>> icons[] = {
        {"new-mail", {"mail-message-new", QStyle::SP_FileIcon}},
        {"new-contact", {"contact-new", QStyle::SP_FileDialogContentsView}},
        {"delete", {"edit-delete", QStyle::SP_TrashIcon}},
        {"reply", {"mail-reply-sender", QStyle::SP_ArrowBack}},
        {"forward", {"mail-forward", QStyle::SP_ArrowForward}},
    };
    for (const auto& [key, icon] : icons)
        m_hostActions[key]->setIcon(
            QIcon::fromTheme(icon.first, style()->standardIcon(icon.second)));
    m_standard->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

// Adds the host's own entries to the menu with this tag; an unknown tag adds nothing. The keys
// must match those registered in BuildHostActions, which has to run first.
void ExplorerWindow::FillBuiltInMenu(QMenu* menu, const std::u16string& tag) {
    static const std::map<std::u16string, std::vector<const char*>> kMenus = {
        {u"builtin:File",
         {"new-mail", "new-contact", "new-list", "new-folder", "", "add-data-file",
          "remove-data-file", "", "exit"}},
        {u"builtin:Edit", {"delete", "", "mark-read", "mark-unread", "move"}},
        {u"builtin:View", {"refresh"}},
        {u"builtin:Go", {"go-inbox", "go-contacts"}},
        {u"builtin:Tools", {"addins"}},
        {u"builtin:Actions", {"open", "", "reply", "reply-all", "forward"}},
        {u"builtin:Help", {"about"}},
    };
    auto it = kMenus.find(tag);
    if (it == kMenus.end()) return;
    for (const char* key : it->second) {
        if (!*key)
            menu->addSeparator();
        else
            menu->addAction(m_hostActions[key]);
    }
}

// Builds an action from a control's present state. Later changes to the control show up only after
// another render. The parent owns the action, so one made for a toolbar goes with that toolbar.
QAction* ExplorerWindow::MakeAction(CommandBarControl* control, QObject* parent, bool inMenu) {
    auto* a = new QAction(Q(control->Caption()), parent);
    MsoButtonStyle style = control->Style();
    // In a menu the picture is loaded even for a caption-only control; on a toolbar that style
    // skips reading the file.
    if (style != msoButtonCaption || inMenu) {
        QIcon icon = PictureIcon(control->PictureFile());
        if (!icon.isNull()) a->setIcon(icon);
    }
    if (!control->TooltipText().empty()) a->setToolTip(Q(control->TooltipText()));
    a->setEnabled(control->Enabled());
    a->setVisible(control->Visible());
    // The connection captures this reference, so the control stays alive as long as the action can
    // be triggered.
    ComPtr<CommandBarControl> keep(control);
    connect(a, &QAction::triggered, this, [this, keep] {
        // A failing control is reported to the host instead of going through Guard, so it causes
        // no message box from here and no refresh of folders and items.
        try {
            keep->Execute();
        } catch (const plx::ComError& e) {
            m_host.Report(u"mailhost", e.Description());
        }
    });
    std::u16string tag = control->Tag();
    // The first action with a tag wins. Menus are rendered before toolbars, so a tag used in both
    // leads to the menu's action.
    if (!tag.empty() && !m_byTag.count(tag)) m_byTag[tag] = a;
    return a;
}

// Adds the controls in order, numbered from 1, and calls itself for a popup, so submenus may nest
// to any depth.
void ExplorerWindow::FillMenu(QMenu* menu, CommandBarControls* controls) {
    for (int i = 1; i <= controls->Count(); ++i) {
        ComPtr<CommandBarControl> c = controls->Item(i);
        // A group that starts the menu gets no separator, as there is nothing above to divide it
        // from.
        if (c->BeginGroup() && !menu->isEmpty()) menu->addSeparator();
        if (c->Type() == msoControlPopup) {
            QMenu* sub = menu->addMenu(Q(c->Caption()));
            sub->menuAction()->setEnabled(c->Enabled());
            sub->menuAction()->setVisible(c->Visible());
            if (!c->Tag().empty()) m_byTag.emplace(c->Tag(), sub->menuAction());
            FillMenu(sub, c->Controls().Get());
        } else {
            menu->addAction(MakeAction(c.Get(), menu, true));
        }
    }
}

// Replaces the menus and the add-in toolbars as a whole instead of updating them. If a ComError
// stops it, what was built up to then stays on screen.
void ExplorerWindow::RenderCommandBars() {
    // Cleared before the work starts, so a change that arrives during the render queues another
    // one.
    m_renderQueued = false;
    // The map holds plain pointers, so it is emptied before the toolbars that own some of those
    // actions are deleted.
    m_byTag.clear();
    menuBar()->clear();
    for (QToolBar* tb : m_barViews) {
        removeToolBar(tb);
        // removeToolBar takes the bar out of the layout without deleting it. Deletion waits for
        // the event loop, in case one of its signals is still being handled.
        tb->deleteLater();
    }
    m_barViews.clear();
    try {
        ComPtr<CommandBars> bars = m_explorer->CommandBars();
        ComPtr<CommandBarControls> menuControls = bars->ActiveMenuBar()->Controls();
        for (int i = 1; i <= menuControls->Count(); ++i) {
            ComPtr<CommandBarControl> c = menuControls->Item(i);
            if (c->Type() != msoControlPopup) {
                menuBar()->addAction(MakeAction(c.Get(), menuBar(), true));
                continue;
            }
            QMenu* m = menuBar()->addMenu(Q(c->Caption()));
            m->menuAction()->setEnabled(c->Enabled());
            m->menuAction()->setVisible(c->Visible());
            // A built-in menu's tag serves to pick its entries in FillBuiltInMenu and is not
            // entered for ActionForTag.
            if (!c->BuiltIn() && !c->Tag().empty()) m_byTag.emplace(c->Tag(), m->menuAction());
            // Host entries come first, then a separator and the controls added to the menu.
            // Without such controls the separator is left out.
            if (c->BuiltIn()) {
                FillBuiltInMenu(m, c->Tag());
                if (c->Controls()->Count()) m->addSeparator();
            }
            FillMenu(m, c->Controls().Get());
        }
        for (int b = 1; b <= bars->Count(); ++b) {
            ComPtr<CommandBar> bar = bars->Item(b);
            if (bar->BuiltIn() || !bar->Visible()) continue;
            auto* tb = new QToolBar(Q(bar->Name()), this);
            tb->setObjectName("bar:" + Q(bar->Name()));
            // A position other than bottom, left or right puts the bar at the top.
            Qt::ToolBarArea area = bar->Position() == msoBarBottom  ? Qt::BottomToolBarArea
                                   : bar->Position() == msoBarLeft  ? Qt::LeftToolBarArea
                                   : bar->Position() == msoBarRight ? Qt::RightToolBarArea
                                                                    : Qt::TopToolBarArea;
            addToolBar(area, tb);
            m_barViews.push_back(tb);
            ComPtr<CommandBarControls> controls = bar->Controls();
            for (int i = 1; i <= controls->Count(); ++i) {
                ComPtr<CommandBarControl> c = controls->Item(i);
                if (c->BeginGroup() && i > 1) tb->addSeparator();
                if (c->Type() == msoControlPopup) {
                    // The toolbar owns the menu, so both go together at the next render.
                    auto* menu = new QMenu(tb);
                    FillMenu(menu, c->Controls().Get());
                    auto* a = menu->menuAction();
                    a->setText(Q(c->Caption()));
                    a->setEnabled(c->Enabled());
                    a->setVisible(c->Visible());
                    if (!c->Tag().empty()) m_byTag.emplace(c->Tag(), a);
                    tb->addAction(a);
                    // The button exists only after addAction. InstantPopup makes a click anywhere
                    // on it open the menu, not just a click on its arrow.
                    if (auto* button = qobject_cast<QToolButton*>(tb->widgetForAction(a)))
                        button->setPopupMode(QToolButton::InstantPopup);
                    continue;
                }
                QAction* a = MakeAction(c.Get(), tb, false);
                tb->addAction(a);
                if (auto* button = qobject_cast<QToolButton*>(tb->widgetForAction(a))) {
                    MsoButtonStyle style = c->Style();
                    button->setToolButtonStyle(style == msoButtonIcon ? Qt::ToolButtonIconOnly
                                               : style == msoButtonCaption
                                                   ? Qt::ToolButtonTextOnly
                                                   : Qt::ToolButtonTextBesideIcon);
                }
            }
        }
    } catch (const plx::ComError& e) {
        m_host.Report(u"mailhost", u"The command bars cannot be shown: " + e.Description());
    }
}

void ExplorerWindow::CommandBarsChanged() {
    // An add-in builds a bar in many small steps: render once after them.
    if (m_renderQueued) return;
    // Stays set until RenderCommandBars starts. Ten calls before the event loop runs again
    // therefore queue one render.
    m_renderQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { RenderCommandBars(); }, Qt::QueuedConnection);
}

// Gives null for an unknown tag. The pointer is good until the next render, so callers should look
// it up again instead of keeping it.
QAction* ExplorerWindow::ActionForTag(const std::u16string& tag) const {
    auto it = m_byTag.find(tag);
    return it == m_byTag.end() ? nullptr : it->second;
}

// Rebuilds the tree and selects the former folder again by its entry ID, since the old row objects
// are gone. If that folder no longer exists, nothing is reselected.
void ExplorerWindow::RefreshFolders() {
    std::u16string current;
    if (auto* item = m_folders->currentItem()) current = W(item->data(0, kRowRole).toString());
    m_filling = true;
    m_folders->clear();
    std::function<void(QTreeWidgetItem*, MAPIFolder*)> add = [&](QTreeWidgetItem* parent,
                                                                 MAPIFolder* folder) {
        auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_folders);
        row->setText(0, Q(folder->Name()));
        row->setData(0, kRowRole, Q(folder->EntryID()));
        ComPtr<Folders> subs = folder->Folders();
        for (int i = 1; i <= subs->Count(); ++i) add(row, subs->Item(i).Get());
    };
    try {
        ComPtr<Folders> tops = m_ns->Folders();
        for (int i = 1; i <= tops->Count(); ++i) add(nullptr, tops->Item(i).Get());
    } catch (const plx::ComError& e) {
        m_host.Report(u"mailhost", e.Description());
    }
    m_folders->expandAll();
    m_filling = false;
    // Records the tree for WatchStores to compare with. On failure the signature is emptied, which
    // differs from that of a tree with folders, so a later tick rebuilds.
    try {
        m_treeSignature = TreeSignature();
    } catch (const plx::ComError&) {
        m_treeSignature.clear();
    }
    // Must follow the reset of m_filling, or the selection signal would be ignored and the item
    // list not reloaded.
    if (!current.empty()) SelectFolder(current);
}

// Writes one line per folder, parents before children: a space per level, the entry ID and the
// name. Top folder A1 "Mail" with child B2 "Work" gives "A1 Mail" and " B2 Work". Adding,
// removing, renaming, moving or reordering a folder changes the text.
std::u16string ExplorerWindow::TreeSignature() {
    std::u16string rows;
    std::function<void(MAPIFolder*, int)> add = [&](MAPIFolder* folder, int depth) {
        rows += std::u16string(std::size_t(depth), u' ') + folder->EntryID() + u' ' +
                folder->Name() + u'\n';
        ComPtr<Folders> subs = folder->Folders();
        for (int i = 1; i <= subs->Count(); ++i) add(subs->Item(i).Get(), depth + 1);
    };
    ComPtr<Folders> tops = m_ns->Folders();
    for (int i = 1; i <= tops->Count(); ++i) add(tops->Item(i).Get(), 0);
    return rows;
}

// Runs on each timer tick. Items are compared by count, which avoids reading them once a second;
// an edit that keeps the count does not reload the list. Errors stay silent here, as a message
// could otherwise return with each tick.
void ExplorerWindow::WatchStores() {
    // A menu or a dialog open on the window keeps the rows under the user.
    if (m_filling || QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
    try {
        if (TreeSignature() != m_treeSignature) RefreshFolders();
        ComPtr<MAPIFolder> folder = CurrentFolder();
        if (folder && folder->Items()->Count() != m_shownItems) RefreshItems();
    } catch (const plx::ComError&) {
        // A folder went away under the look: the next look sees the new tree.
        m_treeSignature.clear();
    }
}

void ExplorerWindow::SelectFolder(const std::u16string& entryId) {
    QTreeWidgetItemIterator it(m_folders);
    for (; *it; ++it) {
        if (W((*it)->data(0, kRowRole).toString()) == entryId) {
            // Making the current row current again fires no signal, so the list is reloaded
            // directly. An ID not in the tree leaves the selection as it is.
            if (m_folders->currentItem() == *it) {
                RefreshItems();
            } else {
                m_folders->setCurrentItem(*it);
            }
            return;
        }
    }
}

ComPtr<MAPIFolder> ExplorerWindow::CurrentFolder() const {
    return m_explorer->CurrentFolder();
}

// Reloads the list from the explorer's current folder. The selection is lost, and m_filling keeps
// OnSelectionChanged from acting on that. After a ComError the rows read so far remain.
void ExplorerWindow::RefreshItems() {
    m_filling = true;
    // With sorting on, a row would be placed as soon as it is inserted, before its sort keys are
    // set.
    m_items->setSortingEnabled(false);
    m_items->clear();
    m_rows.clear();
    int unread = 0;
    try {
        ComPtr<MAPIFolder> folder = CurrentFolder();
        if (folder) {
            if (folder->DefaultItemType() == olContactItem)
                m_items->setHeaderLabels({tr("Name"), tr("Mobile"), tr("E-mail"), tr("Modified")});
            else
                m_items->setHeaderLabels({tr("From"), tr("To"), tr("Subject"), tr("Received")});
            ComPtr<Items> items = folder->Items();
            for (int i = 1; i <= items->Count(); ++i) {
                ComPtr<OutlookItem> item = items->Item(i);
                // Columns: From, To, Subject, Received for mail; Name, Mobile,
                // E-mail, Modified in a contacts folder.
                QStringList cells{QString(), QString(), Q(item->Subject()), QString()};
                // The fallback date, replaced by the received time for mail that has one and by
                // the modification time for contacts and lists.
                plx::OleDate date = item->CreationTime();
                if (ComPtr<MailItem> mail = item.As<MailItem>()) {
                    cells[0] = Q(mail->SenderName());
                    cells[1] = Q(mail->To());
                    if (mail->ReceivedTime() != kNoDate) date = mail->ReceivedTime();
                } else if (ComPtr<ContactItem> c = item.As<ContactItem>()) {
                    cells = {Q(c->FullName()), Q(c->MobileTelephoneNumber()), Q(c->Email1Address()),
                             QString()};
                    date = item->LastModificationTime();
                } else if (ComPtr<DistListItem> dl = item.As<DistListItem>()) {
                    cells = {Q(dl->DLName()), tr("%n member(s)", nullptr, dl->MemberCount()),
                             QString(), QString()};
                    date = item->LastModificationTime();
                }
                cells[3] = DateText(date);
                auto* row = new ItemRow(m_items, cells);
                // Taken before the push_back below, so the size equals the index the item is about
                // to get: the third item gets 2. Sorting moves the row, but this number still
                // finds its item.
                row->setData(0, kRowRole, int(m_rows.size()));
                for (int c = 0; c < 3; ++c) row->setData(c, kSortRole, row->text(c));
                // Zero padding to 20 characters makes text order equal date order. 46204.5, noon
                // on 2026-07-01, becomes "00000046204.50000000". An item without a date gets zero
                // and sorts as the oldest.
                char sortable[32];
                std::snprintf(sortable, sizeof sortable, "%020.8f", date == kNoDate ? 0.0 : date);
                row->setData(3, kSortRole, QString::fromLatin1(sortable));
                // Read state matters for messages; a contact is never shown unread.
                if (item->UnRead() && item.As<MailItem>()) {
                    ++unread;
                    QFont bold = row->font(0);
                    bold.setBold(true);
                    for (int c = 0; c < 4; ++c) row->setFont(c, bold);
                }
                m_rows.push_back(item);
            }
        }
    } catch (const plx::ComError& e) {
        m_host.Report(u"mailhost", e.Description());
    }
    m_items->setSortingEnabled(true);
    m_filling = false;
    // Counts the rows really made. If an error cut the loading short, WatchStores sees a different
    // count and tries again.
    m_shownItems = int(m_rows.size());
    m_status->setText(tr("%1 items, %2 unread").arg(m_rows.size()).arg(unread));
    setWindowTitle(Q(m_explorer->Caption()));
    // The selection handler was silenced, so the pane must be emptied here or it would go on
    // showing an item from the old list.
    m_reading->clear();
}

// Maps selected rows to items through the stored index, since a row's position depends on the
// sorting. The result holds its own references, so it stays usable after RefreshItems clears
// m_rows.
std::vector<ComPtr<OutlookItem>> ExplorerWindow::SelectedItems() const {
    std::vector<ComPtr<OutlookItem>> r;
    for (QTreeWidgetItem* row : m_items->selectedItems()) {
        int i = row->data(0, kRowRole).toInt();
        if (i >= 0 && std::size_t(i) < m_rows.size()) r.push_back(m_rows[std::size_t(i)]);
    }
    return r;
}

void ExplorerWindow::OnSelectionChanged() {
    if (m_filling) return;
    Guard([&] {
        m_explorer->SetSelection(SelectedItems());
        ShowReading();
    });
}

// Shows details when exactly one item is selected and clears the pane otherwise. Contacts and
// distribution lists have their own layouts; other items show subject and body, with sender,
// recipients and date added for mail.
void ExplorerWindow::ShowReading() {
    auto items = SelectedItems();
    if (items.size() != 1) {
        m_reading->clear();
        return;
    }
    ComPtr<OutlookItem> item = items.front();
    QString html;
    // Item text is escaped because the pane renders HTML: "A<b" must appear as typed and not start
    // a tag. An empty value drops the whole line, label included.
    auto line = [&](const QString& label, const std::u16string& value) {
        if (!value.empty())
            html += "<b>" + label.toHtmlEscaped() + ":</b> " + Q(value).toHtmlEscaped() + "<br>";
    };
    if (ComPtr<ContactItem> c = item.As<ContactItem>()) {
        html += "<h3>" + Q(c->FullName()).toHtmlEscaped() + "</h3>";
        line(tr("Mobile"), c->MobileTelephoneNumber());
        line(tr("E-mail"), c->Email1Address());
        line(tr("Business"), c->BusinessTelephoneNumber());
        line(tr("Home"), c->HomeTelephoneNumber());
        line(tr("Company"), c->CompanyName());
    } else if (ComPtr<DistListItem> dl = item.As<DistListItem>()) {
        html += "<h3>" + Q(dl->DLName()).toHtmlEscaped() + "</h3>";
        for (int i = 1; i <= dl->MemberCount(); ++i) {
            ComPtr<Recipient> m = dl->GetMember(i);
            html += Q(m->Name()).toHtmlEscaped() + " &lt;" + Q(m->Address()).toHtmlEscaped() +
                    "&gt;<br>";
        }
    } else {
        html += "<h3>" + Q(item->Subject()).toHtmlEscaped() + "</h3>";
        if (ComPtr<MailItem> mail = item.As<MailItem>()) {
            line(tr("From"), mail->SenderName());
            line(tr("To"), mail->To());
            // DateText is empty for a message without a received time, so the line is then left
            // out.
            line(tr("Received"), W(DateText(mail->ReceivedTime())));
        }
        // pre-wrap keeps the line breaks and spaces of the plain text body, which HTML would
        // otherwise collapse.
        html += "<hr><p style='white-space: pre-wrap'>" + Q(item->Body()).toHtmlEscaped() + "</p>";
    }
    m_reading->setHtml(html);
}

void ExplorerWindow::OnItemActivated() {
    auto items = SelectedItems();
    if (items.empty()) return;
    Guard([&] { items.front()->Display(); });
}

// Creates the item in the current folder if that suits its kind, otherwise in a default folder. A
// new contact while a mail folder is open goes to Contacts; a new message while a contacts folder
// is open goes to Drafts.
void ExplorerWindow::NewItem(std::int32_t type) {
    ComPtr<MAPIFolder> folder = CurrentFolder();
    bool contacts = type == olContactItem || type == olDistributionListItem;
    if (!folder || (contacts != (folder->DefaultItemType() == olContactItem)))
        folder = m_ns->GetDefaultFolder(contacts ? olFolderContacts : olFolderDrafts);
    folder->Items()->Add(type)->Display();
}

void ExplorerWindow::DeleteSelected() {
    auto items = SelectedItems();
    // If a deletion throws, those done before it stand, and the refresh queued by Guard shows what
    // is left.
    for (auto it = items.rbegin(); it != items.rend(); ++it) (*it)->Delete();
    RefreshItems();
}

void ExplorerWindow::MarkSelected(bool unread) {
    for (auto& item : SelectedItems()) {
        item->SetUnRead(unread);
        item->Save();
    }
    RefreshItems();
}

// The items are collected before the dialog opens, so the move applies to the selection as it was
// then. Cancelling changes nothing.
void ExplorerWindow::MoveSelected() {
    auto items = SelectedItems();
    if (items.empty()) return;
    QStringList paths;
    QTreeWidgetItemIterator it(m_folders);
    // Offers the full paths, which tell apart folders of the same name under different parents.
    // The dialog does not allow typing, so the chosen text is one of these and can be turned back
    // into a folder.
    for (; *it; ++it)
        paths << Q(m_ns->GetFolderFromID(W((*it)->data(0, kRowRole).toString()))->FolderPath());
    bool ok = false;
    QString path =
        QInputDialog::getItem(this, tr("Move to Folder"), tr("Folder:"), paths, 0, false, &ok);
    if (!ok) return;
    ComPtr<MAPIFolder> target = m_ns->FolderFromPath(W(path));
    for (auto& item : items) item->Move(target.Get());
    RefreshItems();
}

// kind is 0 for reply, 1 for reply to all and another value for forward. With several items
// selected the first one is answered, and a null response opens nothing.
void ExplorerWindow::Respond(int kind) {
    auto items = SelectedItems();
    if (items.empty()) return;
    ComPtr<OutlookItem> response = kind == 0   ? items.front()->Reply()
                                   : kind == 1 ? items.front()->ReplyAll()
                                               : items.front()->Forward();
    if (response) response->Display();
}

void ExplorerWindow::AddDataFile() {
    // A save dialog also accepts a name that does not exist yet. The overwrite question is turned
    // off because picking an existing file is equally valid here.
    QString file = QFileDialog::getSaveFileName(this, tr("Add Data File"), QString(),
                                                tr("Data files (*.pst);;All files (*)"), nullptr,
                                                QFileDialog::DontConfirmOverwrite);
    if (file.isEmpty()) return;
    m_ns->AddStore(file.toStdString());
    RefreshFolders();
}

void ExplorerWindow::RemoveDataFile() {
    // Climbs from the current folder to the one without a parent, since a store is removed by its
    // top folder.
    ComPtr<MAPIFolder> top = CurrentFolder();
    if (!top) return;
    while (ComPtr<MAPIFolder> up = top->Parent()) top = up;
    m_ns->RemoveStore(top.Get());
    // The explorer still points into the removed store, so it is moved to the Inbox before the
    // tree is read again. RefreshFolders may not find its former row, hence the explicit selection
    // at the end.
    m_explorer->SetCurrentFolder(m_ns->GetDefaultFolder(olFolderInbox).Get());
    RefreshFolders();
    SelectFolder(m_explorer->CurrentFolder()->EntryID());
}

// Creates the folder beneath the current one. Cancelling or entering just blanks does nothing, and
// surrounding blanks are cut from the name.
void ExplorerWindow::NewFolder() {
    ComPtr<MAPIFolder> folder = CurrentFolder();
    if (!folder) return;
    bool ok = false;
    QString name = QInputDialog::getText(this, tr("New Folder"), tr("Name:"), QLineEdit::Normal,
                                         QString(), &ok);
    if (!ok || name.trimmed().isEmpty()) return;
    folder->Folders()->Add(W(name.trimmed()));
    RefreshFolders();
}

void ExplorerWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // This event comes on both gaining and losing activation; isActiveWindow picks out the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_explorer)
        m_explorer->Activate();
}

void ExplorerWindow::closeEvent(QCloseEvent* event) {
    // A local reference keeps the explorer alive until Close returns, even if the member is
    // released during the call.
    ComPtr<plx::outlook::Explorer> explorer = m_explorer;
    event->accept();
    if (explorer) explorer->Close();  // the host ends when its last explorer goes
}

}  // namespace mailhost
