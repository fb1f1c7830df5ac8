/*
 * Builds the window that lists the phone's message folders in a tree and the selected folder's
 * messages in a list. Loads are queued on the mobile agent; lists and notices come back through
 * Sink::Post as TFolderEvent objects, which event() turns into calls on the form's own thread.
 * Selecting a folder creates its collection, shows what it holds and queues its first load, and
 * the end notice refills the list. Rows keep an item index and a generation, which RowItem checks
 * before a message is marked or received. The destructor detaches the sink first and then lets go
 * of the collections.
 */
#include "RemoteManagerFrm.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

#include "DateTime.h"
#include "MobileAgentU.h"
#include "OutlookU.h"
#include "QtWideText.h"
#include "WideText.h"
#include "eMobileContent.h"
#include "eTntSysUtils.h"
#include "mLanguage.h"

namespace plx {
namespace {

// Registered at run time so that the number clashes with no other registered event type; event()
// relies on it alone when it casts to TFolderEvent.
const QEvent::Type kFolderEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// $04D4, $04D5 and the folder list, as posted to the form.
class TFolderEvent final : public QEvent {
public:
    TFolderEvent(std::uint32_t msg, TSMSFolder* collection, std::u16string list = {})
        : QEvent(kFolderEventType), Msg(msg), Collection(collection), List(std::move(list)) {}
    std::uint32_t Msg;
    TSMSFolder* Collection;
    std::u16string List;
};
constexpr std::uint32_t kFolderListMessage = 0;

// A folder collection that the agent frees once the form has let it go and
// the last load queued on it has ended.
class TRemoteFolder final : public TSMSFolder {
public:
    // Both conditions are needed: a folder the form still keeps must survive its loads, and an
    // orphan with two loads queued must survive the end of the first, when InFlight falls only
    // from 2 to 1.
    bool AutoFree() override { return Orphan.load() && InFlight.load() == 0; }
    // A stored result replaces the items (on the user-interface thread); the
    // rows shown before then no longer designate them.
    void Clear() override {
        TSMSFolder::Clear();
        // A row filled at generation 1 no longer matches once the collection stands at 2, even if
        // its index is still in range.
        ++Generation;
    }
    int Generation = 0;  // user-interface thread
    std::atomic<bool> Orphan{false};
    std::atomic<int> InFlight{0};  // loads queued and not yet ended
};

std::u16string Trimmed(std::u16string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t')) ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t')) --e;
    return std::u16string(text.substr(b, e - b));
}

// The folder number before "=", or -1 when it is not a number >= 0.
int LineFolderId(std::u16string_view line) {
    // Only the first "=" counts: " 12 =3,Work" is cut to " 12 ", trimmed to "12" and read as 1,
    // then 1 * 10 + 2.
    const std::size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) return -1;
    const std::u16string id = Trimmed(line.substr(0, eq));
    // Nine digits at most, so n reaches 999999999 at the highest and the sum below can't overflow
    // an int.
    if (id.empty() || id.size() > 9) return -1;
    int n = 0;
    for (char16_t c : id) {
        if (c < u'0' || c > u'9') return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

// Splits at CR and LF alike and drops empty lines, so a CR LF pair makes no extra entry; a last
// line without a line end is still kept.
WStringList Lines(std::u16string_view text) {
    WStringList lines;
    std::u16string line;
    for (char16_t c : text) {
        if (c == u'\r' || c == u'\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

QIcon FolderIcon(int image) {
    QStyle* style = QApplication::style();
    return style->standardIcon(image == 3 ? QStyle::SP_TrashIcon : QStyle::SP_DirIcon);
}

}  // namespace

int FolderImageIndex(int folder) {
    return folder > 4 ? 0 : folder;
}

void BuildFolderTree(QTreeWidget& tree, std::u16string_view text) {
    const WStringList map = text.empty() ? LoadFolderMap() : Lines(text);
    auto* root = new QTreeWidgetItem(&tree, QStringList(ToQString(BasicCaption(u"c_SMSBox"))));
    root->setData(0, Qt::UserRole, 0);
    root->setIcon(0, FolderIcon(0));
    for (const std::u16string& line : map) {
        const int id = LineFolderId(line);
        if (id < 0) continue;
        // Each line starts again at the root and creates only what is missing: after a path A, B,
        // a path A, C reuses A and adds C.
        QTreeWidgetItem* node = root;
        for (const std::u16string& raw : SplitFolderPath(FolderPathFromMap(map, id).Path)) {
            const std::u16string element = Trimmed(raw);
            if (element.empty()) continue;
            const QString caption = ToQString(element);
            QTreeWidgetItem* child = nullptr;
            for (int i = 0; i < node->childCount() && !child; ++i)
                if (node->child(i)->text(0).compare(caption, Qt::CaseInsensitive) == 0)
                    child = node->child(i);
            if (!child) {
                child = new QTreeWidgetItem(node, QStringList(caption));
                // A node keeps the number of the line that created it, and a later line that
                // reuses it changes nothing. A parent therefore carries its own number only if its
                // line comes before those of its children.
                child->setData(0, Qt::UserRole, id);
                child->setData(0, Qt::UserRole + 1, FolderImageIndex(id));
                child->setIcon(0, FolderIcon(FolderImageIndex(id)));
            }
            node = child;
        }
    }
    tree.expandAll();
}

// What the collections' handlers reach from the worker: the form while it
// lives. The form's destructor clears it under the lock, so a post never
// meets a form being destroyed; events still queued for it are dropped.
struct TRemoteManagerForm::Sink {
    std::mutex Lock;
    QObject* Form = nullptr;  // guarded by Lock
    void Post(std::uint32_t msg, TSMSFolder* collection, std::u16string list = {}) {
        // The lock is held across postEvent, which takes ownership of the event. Without a form no
        // event is made and the list is dropped.
        std::lock_guard<std::mutex> guard(Lock);
        if (Form)
            QCoreApplication::postEvent(Form, new TFolderEvent(msg, collection, std::move(list)));
    }
};

struct TRemoteManagerForm::Folder {
    TRemoteFolder* Collection = nullptr;  // owned while not an orphan
    bool Loaded = false;
};

namespace {

// The target of "Sync_SMSFolders2": its result, the folder list text, goes
// back to the form that asked. The agent frees it after the task.
class TFolderListTarget final : public TObjectCollection {
public:
    explicit TFolderListTarget(std::function<void(std::u16string)> onList)
        : TObjectCollection(ItemClassOf<TFolderItem>()), m_onList(std::move(onList)) {}
    // A task that failed brings no list: the form falls back to the saved map.
    ~TFolderListTarget() override {
        if (!m_delivered) m_onList(u"");
    }
    void SetResult(const Variant& data) override {
        if (data.Type() != VT_BSTR) return;
        // Keeps the destructor from sending an empty text after the list, which would replace the
        // tree just built.
        m_delivered = true;
        m_onList(data.Text());
    }

private:
    std::function<void(std::u16string)> m_onList;
    bool m_delivered = false;
};

}  // namespace

TRemoteManagerForm::TRemoteManagerForm(TMobileAgent* agent, QWidget* parent)
    : TOutlookForm(parent), m_agent(agent), m_sink(std::make_shared<Sink>()) {
    // Set before anything is queued, because a post is dropped while Form is null.
    m_sink->Form = this;
    setObjectName("RemoteManagerForm");
    setWindowTitle("Remote Manager");
    // Closing deletes the form, so it must live on the heap and its pointer must not be used after
    // a close.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(896, 578);
    setMinimumSize(448, 289);

    auto* style = QApplication::style();
    A_Refresh = new QAction(style->standardIcon(QStyle::SP_BrowserReload), "Refresh", this);
    A_Refresh->setObjectName("A_Refresh");
    A_Delete = new QAction(style->standardIcon(QStyle::SP_TrashIcon), "Delete", this);
    A_Delete->setObjectName("A_Delete");
    A_Receive = new QAction(style->standardIcon(QStyle::SP_ArrowDown), "Receive", this);
    A_Receive->setObjectName("A_Receive");
    A_Exit = new QAction("Exit", this);
    A_Exit->setObjectName("A_Exit");
    A_Exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    addAction(A_Exit);
    connect(A_Refresh, &QAction::triggered, this, &TRemoteManagerForm::Refresh);
    connect(A_Delete, &QAction::triggered, this, &TRemoteManagerForm::ToggleDeleteMarks);
    connect(A_Receive, &QAction::triggered, this, &TRemoteManagerForm::ReceiveSelected);
    connect(A_Exit, &QAction::triggered, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* menubar = new QMenuBar(this);
    menubar->setObjectName("plxMenubar");
    QMenu* file = menubar->addMenu("&File");
    file->setObjectName("M_File");
    file->addAction(A_Receive);
    file->addAction(A_Delete);
    file->addSeparator();
    file->addAction(A_Refresh);
    file->addAction(A_Exit);
    layout->setMenuBar(menubar);
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName("plxToolbar");
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->addAction(A_Receive);
    toolbar->addAction(A_Delete);
    toolbar->addSeparator();
    toolbar->addAction(A_Refresh);
    layout->addWidget(toolbar);

    auto* splitter = new QSplitter(this);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 0, 4);
    lbFolderName = new QLabel("Folder", left);
    lbFolderName->setObjectName("lbFolderName");
    leftLayout->addWidget(lbFolderName);
    TreeView1 = new QTreeWidget(left);
    TreeView1->setObjectName("TreeView1");
    TreeView1->setHeaderHidden(true);
    TreeView1->setRootIsDecorated(false);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    leftLayout->addWidget(TreeView1);
    ListView1 = new QTreeWidget(splitter);
    ListView1->setObjectName("ListView1");
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setHeaderLabels({"Mobile", "Content", "SendTime"});
    ListView1->setColumnWidth(0, 120);
    ListView1->setColumnWidth(1, 430);
    ListView1->setColumnWidth(2, 140);
    ListView1->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* separator = new QAction(ListView1);
    separator->setSeparator(true);
    ListView1->addActions({A_Refresh, separator, A_Delete, A_Receive});
    splitter->addWidget(left);
    splitter->addWidget(ListView1);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({200, 696});
    layout->addWidget(splitter, 1);
    // A child of the list but in no layout, so PlaceWaitingText has to set its geometry.
    lb_Waiting = new QLabel("Waiting for data...", ListView1);
    lb_Waiting->setObjectName("lb_Waiting");
    lb_Waiting->setAlignment(Qt::AlignCenter);
    lb_Waiting->setAutoFillBackground(true);
    lb_Waiting->hide();
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);

    connect(TreeView1, &QTreeWidget::itemSelectionChanged, this,
            &TRemoteManagerForm::SelectionChanged);
    Loaded();

    if (m_agent) {
        // The callback captures the sink and not the form, since the list may come after the form
        // is gone.
        std::shared_ptr<Sink> sink = m_sink;
        m_agent->QueueOperation(u"M_Sync_SMSFolders", u"Sync_SMSFolders2", false,
                                new TFolderListTarget([sink](std::u16string list) {
                                    sink->Post(kFolderListMessage, nullptr, std::move(list));
                                }));
    } else {
        // Without an agent no list will arrive, so the tree is built at once, and the empty text
        // selects the saved map.
        BuildFolderTree(u"");
    }
}

TRemoteManagerForm::~TRemoteManagerForm() {
    {
        std::lock_guard<std::mutex> guard(m_sink->Lock);
        m_sink->Form = nullptr;
    }
    if (QApplication::overrideCursor() && lb_Waiting->isVisible())
        QApplication::restoreOverrideCursor();
    for (auto& [number, folder] : m_folders) {
        TRemoteFolder* c = folder->Collection;
        // A load still queued or running keeps its collection; the agent frees
        // it when that load ends.
        c->Orphan = true;
        if (c->InFlight.load() == 0) delete c;
    }
}

void TRemoteManagerForm::BuildFolderTree(std::u16string_view text) {
    // The free function appends a new root, so the old tree goes first. Inside the class it needs
    // the plx:: prefix, because the member of the same name hides it.
    TreeView1->clear();
    plx::BuildFolderTree(*TreeView1, text);
}

int TRemoteManagerForm::SelectedFolderId() const {
    const auto selected = TreeView1->selectedItems();
    if (selected.isEmpty()) return -1;
    return selected.first()->data(0, Qt::UserRole).toInt();
}

TSMSFolder* TRemoteManagerForm::FolderCollection(int number) {
    // A new number gets a null entry here, which the block below fills once; later calls give the
    // same collection. No entry leaves the map before the destructor, so the pointer in an end
    // notice is still valid when the form handles it.
    auto& folder = m_folders[number];
    if (!folder) {
        folder = std::make_unique<Folder>();
        folder->Collection = new TRemoteFolder;
        folder->Collection->Folder = number;
        std::shared_ptr<Sink> sink = m_sink;
        TRemoteFolder* c = folder->Collection;
        c->OnBeginProcess = [sink](TeContentCollection&) {
            sink->Post(kFolderLoadBeginMessage, nullptr);
        };
        c->OnEndProcess = [sink, c](TeContentCollection&) {
            // Before the agent asks AutoFree: an orphan goes with its last load.
            sink->Post(kFolderLoadEndMessage, c);
            --c->InFlight;
        };
    }
    return folder->Collection;
}

bool TRemoteManagerForm::FolderLoaded(int number) const {
    auto it = m_folders.find(number);
    return it != m_folders.end() && it->second->Loaded;
}

void TRemoteManagerForm::StartLoad(Folder& folder) {
    if (!m_agent) return;
    // Counted before queuing, as the worker could otherwise end the load first and take the count
    // to -1. A refresh during a load makes it 2, and it returns to 0 only after both ends.
    ++folder.Collection->InFlight;
    m_agent->QueueOperation(u"M_Sync_sms", u"Sync_sms", false, folder.Collection);
}

void TRemoteManagerForm::SelectionChanged() {
    const int number = SelectedFolderId();
    // Called for its effect: it makes the map entry that the next line dereferences.
    FolderCollection(number);
    Folder& folder = *m_folders[number];
    if (folder.Loaded) {
        RefillMessageList();
        return;
    }
    // Set at the request, not at the end, so returning to the folder while its load runs only
    // refills the list and queues no second load. Refresh loads again regardless of it.
    folder.Loaded = true;
    RefillMessageList();
    StartLoad(folder);
}

void TRemoteManagerForm::RefillMessageList() {
    ListView1->clear();
    const int number = SelectedFolderId();
    auto it = m_folders.find(number);
    if (number < 0 || it == m_folders.end()) {
        StatusBar1->clearMessage();
        return;
    }
    TSMSFolder* c = it->second->Collection;
    for (int i = 0; i < c->Count(); ++i) {
        TSMSItem* sms = c->SMS(i);
        std::u16string date = DateTimeToText(sms->DateTime).substr(0, 19);
        auto* row = new QTreeWidgetItem(
            QStringList{ToQString(sms->Mobile), ToQString(sms->Content), ToQString(date)});
        // The row stores the item's index because its position differs: inserting at 0 reverses
        // the order, so of three items index 2 ends up on top.
        row->setData(0, Qt::UserRole, i);
        row->setData(0, Qt::UserRole + 2, static_cast<TRemoteFolder*>(c)->Generation);
        const int image = sms->Flag == 2 ? 10 : 0;
        row->setData(0, Qt::UserRole + 1, image);
        if (image == 10) row->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_TrashIcon));
        ListView1->insertTopLevelItem(0, row);
    }
    if (c->Processing())
        StatusBar1->showMessage(ToQString(Translate(u"M_SMS_receiving")));
    else
        StatusBar1->showMessage(
            ToQString(FormatMsg(u"M_total_sms", ListView1->topLevelItemCount())));
}

void TRemoteManagerForm::Refresh() {
    auto it = m_folders.find(SelectedFolderId());
    if (it == m_folders.end()) return;
    // The old rows stay on show until the end notice refills the list; once the collection is
    // cleared, RowItem rejects them.
    StartLoad(*it->second);
}

// Looks the row up in the selected folder's collection, which works because each selection change
// refills the list. A row of index 4 made at generation 1 gives null at generation 2, even if the
// new result has ten items.
TSMSItem* TRemoteManagerForm::RowItem(QTreeWidgetItem* row) const {
    auto it = m_folders.find(SelectedFolderId());
    if (it == m_folders.end()) return nullptr;
    TRemoteFolder* c = it->second->Collection;
    const int i = row->data(0, Qt::UserRole).toInt();
    if (row->data(0, Qt::UserRole + 2).toInt() != c->Generation || i < 0 || i >= c->Count())
        return nullptr;
    return c->SMS(i);
}

void TRemoteManagerForm::ToggleDeleteMarks() {
    for (QTreeWidgetItem* row : ListView1->selectedItems()) {
        TSMSItem* sms = RowItem(row);
        if (!sms) continue;
        if (sms->Flag == 3) {
            sms->Flag = 1;
            row->setData(0, Qt::UserRole + 1, 0);
            row->setIcon(0, QIcon());
        } else {
            sms->Flag = 2;
            row->setData(0, Qt::UserRole + 1, 10);
            row->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_TrashIcon));
        }
    }
}

void TRemoteManagerForm::ReceiveSelected() {
    std::u16string folderName = GetSMSFolderName(SelectedFolderId());
    // A folder for which no name is found files into the inbox; the one name serves all selected
    // rows.
    if (folderName.empty()) folderName = GetSMSFolderName(kFolderInbox);
    for (QTreeWidgetItem* row : ListView1->selectedItems()) {
        TSMSItem* sms = RowItem(row);
        if (!sms) continue;
        // The writer reads its time by fixed positions, whatever the
        // process's display format: it gets the message's own time.
        SystemTime time;
        // If the date can't be converted, the time falls back to the text shown in the row, which
        // RefillMessageList cut to 19 characters.
        const std::u16string timeText = OleDateToSystemTime(sms->DateTime, time)
                                            ? Utf8ToWide(FormatSystemTime(time))
                                            : ToWide(row->text(2));
        WriteCopiedSMSItem(ToWide(row->text(0)), sms->Recipients, timeText, ToWide(row->text(1)),
                           folderName);
    }
}

bool TRemoteManagerForm::FormKeyDown(QKeyEvent& event) {
    // The modifiers must be empty, so Shift+Delete does nothing here, nor does Delete on the
    // keypad, which Qt reports with KeypadModifier.
    if (event.modifiers() == Qt::NoModifier && event.key() == Qt::Key_F5) {
        Refresh();
        return true;
    }
    if (event.modifiers() == Qt::NoModifier && event.key() == Qt::Key_Delete) {
        ToggleDeleteMarks();
        return true;
    }
    return false;
}

void TRemoteManagerForm::OnLoadBegin() {
    PlaceWaitingText();
    // If the label already shows, an earlier begin notice has pushed the cursor; a second push
    // would remain, because OnLoadEnd pops just one.
    if (!lb_Waiting->isVisible()) QApplication::setOverrideCursor(Qt::WaitCursor);
    lb_Waiting->show();
    lb_Waiting->raise();
}

void TRemoteManagerForm::OnLoadEnd(TSMSFolder* collection) {
    // Only the selected folder is refilled. If folder 2 ends while folder 1 is selected, its
    // messages wait in its collection until SelectionChanged shows them.
    if (collection && collection->Folder == SelectedFolderId()) RefillMessageList();
    // Tested before the label is hidden, because its visibility is the record that a cursor was
    // pushed.
    if (lb_Waiting->isVisible()) QApplication::restoreOverrideCursor();
    lb_Waiting->hide();
}

bool TRemoteManagerForm::event(QEvent* e) {
    if (e->type() == kFolderEventType) {
        auto* fe = static_cast<TFolderEvent*>(e);
        if (fe->Msg == kFolderLoadBeginMessage)
            OnLoadBegin();
        else if (fe->Msg == kFolderLoadEndMessage)
            OnLoadEnd(fe->Collection);
        else
            BuildFolderTree(fe->List);
        return true;
    }
    return TOutlookForm::event(e);
}

void TRemoteManagerForm::PlaceWaitingText() {
    // Leaves the top 24 pixels of the list uncovered: a list 500 high gets a label of 476 at y 24.
    lb_Waiting->setGeometry(ListView1->rect().adjusted(0, 24, 0, 0));
}

void TRemoteManagerForm::resizeEvent(QResizeEvent* e) {
    TOutlookForm::resizeEvent(e);
    // OnLoadBegin places the label as well, which covers a list resized with the splitter since
    // the last resize of the form.
    PlaceWaitingText();
}

}  // namespace plx
