// Command bars kept in the profile database:
//   bars(id, name, position, visible, builtin)
//   controls(id, bar, parent, pos, type, builtin, caption, tag, parameter,
//            on_action, tooltip, picture, picture_file, style, begin_group,
//            enabled, visible)
// parent NULL: on the bar itself; pos counts 1.. among siblings.
#include "CommandBars.h"

#include "Session.h"
#include "Sql.h"
#include "WideText.h"

namespace plx::outlook::detail {

namespace {

// Stores toolbars and their buttons and pop-ups as rows, and hands out light objects that hold a
// row id and the shared BarsState. Getters query the database on each call, so several objects for
// one row agree and a deleted row raises MAPI_E_OBJECT_DELETED. Changes go through
// BarsState::Write, which wraps them in a transaction and then tells the observer. OpenCommandBars
// must run first, since it creates the tables and the built-in menu bar. A click reaches the host
// through Execute and the shared handler.
constexpr std::u16string_view kMenuBar = u"Menu Bar";

// Shared by all bar, control and list objects of one OpenCommandBars call. Handler and observer
// live only in memory and must be set again after each start, while bars and controls persist in
// the database.
struct BarsState {
    std::shared_ptr<ProfileDb> db;
    std::function<void(CommandBarControl*)> handler;
    // A plain pointer that is not owned. Whoever sets it must clear it with SetObserver(nullptr)
    // before the observer dies.
    CommandBarsObserver* observer = nullptr;

    void Changed() {
        if (observer) observer->CommandBarsChanged();
    }
    template <class F>
    void Write(F&& body) {
        // IMMEDIATE takes the write lock at once, so what body reads cannot be changed by another
        // connection before its own writes commit. SQLite does not nest BEGIN, so body must not
        // call Write.
        db->Exec("BEGIN IMMEDIATE");
        try {
            body();
            db->Exec("COMMIT");
        } catch (...) {
            // Called directly with its result ignored, so a failing rollback cannot replace the
            // exception that is about to be thrown again.
            sqlite3_exec(db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        // Runs after the commit, outside the try block. The observer therefore reads the committed
        // state, and an exception it throws does not lead to a rollback.
        Changed();
    }
};

// The controls of one bar at one level (parent 0: the bar's own).
std::vector<std::int64_t> Children(BarsState& st, std::int64_t bar, std::int64_t parent) {
    // coalesce turns a NULL parent into 0, so one query serves both levels; a plain parent=? would
    // never match NULL. Row ids start at 1, so 0 cannot be a real parent. The id settles the order
    // where positions are equal.
    Stmt q(st.db->Prepare(
        "SELECT id FROM controls WHERE bar=? AND coalesce(parent, 0)=? ORDER BY pos, id"));
    q.Bind(1, bar).Bind(2, parent);
    std::vector<std::int64_t> r;
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) r.push_back(q.Int(0));
    // Receives the code that ended the loop, so an error in mid-list is not taken for the end of
    // the list.
    st.db->Check(rc);
    return r;
}

// Declared early because ControlsImpl returns controls and ControlImpl returns lists, so each
// needs the other.
ComPtr<CommandBarControl> MakeControl(std::shared_ptr<BarsState> st, std::int64_t id);

// One column of row id of table, read by a statement that reads it; a row
// that is not there raises MAPI_E_OBJECT_DELETED with gone.
template <class Read>
auto Column(BarsState& st, const char* table, const std::string& column, std::int64_t id,
            const char16_t* gone, Read read) {
    // SQL cannot bind a table or column name, so these are joined into the text. They must be
    // literals from this code and never caller input; the id is bound. The column may also be an
    // expression, as in ControlImpl::Index.
    std::string sql = "SELECT " + column + " FROM " + table + " WHERE id=?";
    Stmt q(st.db->Prepare(sql.c_str()));
    q.Bind(1, id);
    int rc = q.Step();
    if (rc != SQLITE_ROW) {
        // A database error is reported as such first. Only a query that ran and found no row
        // counts as deleted.
        st.db->Check(rc);
        throw ComError(MAPI_E_OBJECT_DELETED, gone);
    }
    return read(q);
}
constexpr const char16_t* kControlGone = u"The command bar control was deleted.";
constexpr const char16_t* kBarGone = u"The command bar was deleted.";

// The controls at one level: of a bar when parent is 0, otherwise of the pop-up with that id. It
// keeps no list, so indexes follow each insertion and deletion.
class ControlsImpl final : public ComObject<CommandBarControls> {
public:
    ControlsImpl(std::shared_ptr<BarsState> st, std::int64_t bar, std::int64_t parent)
        : m_st(std::move(st)), m_bar(bar), m_parent(parent) {}
    std::int32_t Count() override { return std::int32_t(Children(*m_st, m_bar, m_parent).size()); }
    ComPtr<CommandBarControl> Item(std::int32_t index) override {
        auto ids = Children(*m_st, m_bar, m_parent);
        if (index < 1 || index > std::int32_t(ids.size()))
            throw ComError(DISP_E_BADINDEX, u"There is no control " + IntToWide(index) + u".");
        return MakeControl(m_st, ids[std::size_t(index - 1)]);
    }
    // Inserts a control in front of the sibling with the 1-based index before, or at the end when
    // before is outside 1..n.
    ComPtr<CommandBarControl> Add(MsoControlType type, std::int32_t before) override {
        if (type != msoControlButton && type != msoControlPopup)
            throw ComError(E_INVALIDARG, u"Only buttons and pop-ups can be added.");
        std::int64_t id = 0;
        m_st->Write([&] {
            // Read inside the transaction, so the siblings cannot change between counting and
            // renumbering.
            auto ids = Children(*m_st, m_bar, m_parent);
            std::int64_t pos = (before < 1 || before > std::int32_t(ids.size()))
                                   ? std::int64_t(ids.size()) + 1
                                   : before;
            // Positions are renumbered 1..n so that before counts siblings.
            for (std::size_t i = 0; i < ids.size(); ++i) {
                Stmt up(m_st->db->Prepare("UPDATE controls SET pos=? WHERE id=?"));
                std::int64_t p = std::int64_t(i) + 1;
                // Siblings from pos onwards move up by one to leave a gap. With three siblings and
                // before=2, they get 1, 3 and 4 and the new control gets 2. With before=0 pos is 4
                // and nobody moves. Gaps left by deletions close on the way.
                up.Bind(1, p >= pos ? p + 1 : p).Bind(2, ids[i]);
                m_st->db->Check(up.Step());
            }
            // Columns not named here take their table defaults: empty texts, enabled, visible and
            // not built in.
            Stmt ins(m_st->db->Prepare(
                "INSERT INTO controls(bar, parent, pos, type, style) VALUES(?, ?, ?, ?, ?)"));
            ins.Bind(1, m_bar);
            // A control on the bar itself needs NULL, as parent refers to controls(id) and no row
            // has the id 0.
            if (m_parent)
                ins.Bind(2, m_parent);
            else
                sqlite3_bind_null(ins.get(), 2);
            ins.Bind(3, pos).Bind(4, std::int64_t(type)).Bind(5, std::int64_t(msoButtonAutomatic));
            m_st->db->Check(ins.Step());
            // Read before another insert on this connection can replace the value.
            id = sqlite3_last_insert_rowid(m_st->db->Handle());
        });
        return MakeControl(m_st, id);
    }

private:
    std::shared_ptr<BarsState> m_st;
    std::int64_t m_bar, m_parent;
};

// A handle to one row of controls. Getters read a single column, and each setter is a transaction
// of its own.
class ControlImpl final : public ComObject<CommandBarControl> {
public:
    ControlImpl(std::shared_ptr<BarsState> st, std::int64_t id) : m_st(std::move(st)), m_id(id) {}

    MsoControlType Type() override { return MsoControlType(Int("type")); }
    std::u16string Caption() override { return Text("caption"); }
    void SetCaption(std::u16string_view v) override { SetText("caption", v); }
    std::u16string Tag() override { return Text("tag"); }
    void SetTag(std::u16string_view v) override { SetText("tag", v); }
    std::u16string Parameter() override { return Text("parameter"); }
    void SetParameter(std::u16string_view v) override { SetText("parameter", v); }
    std::u16string OnAction() override { return Text("on_action"); }
    void SetOnAction(std::u16string_view v) override { SetText("on_action", v); }
    std::u16string TooltipText() override { return Text("tooltip"); }
    void SetTooltipText(std::u16string_view v) override { SetText("tooltip", v); }
    bool BeginGroup() override { return Int("begin_group") != 0; }
    void SetBeginGroup(bool v) override { SetInt("begin_group", v); }
    bool Enabled() override { return Int("enabled") != 0; }
    void SetEnabled(bool v) override { SetInt("enabled", v); }
    bool Visible() override { return Int("visible") != 0; }
    void SetVisible(bool v) override { SetInt("visible", v); }
    bool BuiltIn() override { return Int("builtin") != 0; }
    std::u16string Picture() override { return Text("picture"); }
    std::u16string PictureFile() override { return Text("picture_file"); }
    void SetPicture(std::u16string_view name, std::u16string_view file) override {
        SetText("picture", name);
        SetText("picture_file", file);
    }
    MsoButtonStyle Style() override { return MsoButtonStyle(Int("style")); }
    void SetStyle(MsoButtonStyle v) override { SetInt("style", v); }
    std::int32_t Index() override {
        std::int64_t bar = Int("bar"), parent = Int("coalesce(parent, 0)");
        // The index is counted among the siblings rather than taken from pos, because a deletion
        // leaves gaps: with positions 1 and 3 left, the control at 3 has index 2.
        auto ids = Children(*m_st, bar, parent);
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == m_id) return std::int32_t(i) + 1;
        throw ComError(MAPI_E_OBJECT_DELETED, kControlGone);
    }
    ComPtr<CommandBarControls> Controls() override {
        if (Type() != msoControlPopup)
            throw ComError(E_NOINTERFACE, u"A button has no controls of its own.");
        // Children carry the bar of their pop-up as well as its id as parent, since Children()
        // filters on both.
        return ComPtr<CommandBarControls>(new ControlsImpl(m_st, Int("bar"), m_id));
    }
    std::int64_t Id() override { return m_id; }
    void Delete() override {
        // BuiltIn reads the row, so deleting a control that is already gone raises
        // MAPI_E_OBJECT_DELETED here.
        if (BuiltIn()) throw ComError(MAPI_E_NO_SUPPORT, u"A built-in control cannot be deleted.");
        m_st->Write([&] {
            Stmt del(m_st->db->Prepare("DELETE FROM controls WHERE id=?"));
            del.Bind(1, m_id);
            m_st->db->Check(del.Step());
        });
    }
    // A disabled or hidden control and a pop-up are passed over without an error, as is a click
    // when no handler is set. A deleted control still raises one, because Enabled reads its row.
    void Execute() override {
        if (!Enabled() || !Visible() || Type() != msoControlButton) return;
        if (m_st->handler) m_st->handler(this);
    }

private:
    std::int64_t Int(const std::string& column) {
        return Column(*m_st, "controls", column, m_id, kControlGone,
                      [](Stmt& q) { return q.Int(0); });
    }
    std::u16string Text(const std::string& column) {
        return Column(*m_st, "controls", column, m_id, kControlGone,
                      [](Stmt& q) { return q.Text(0); });
    }
    template <class V>
    void Set(const std::string& column, V value) {
        std::string sql =
            "UPDATE controls SET " + column + "=? WHERE id=? AND " + column + " IS NOT ?";
        m_st->Write([&] {
            Stmt up(m_st->db->Prepare(sql.c_str()));
            up.Bind(1, value).Bind(2, m_id).Bind(3, value);
            m_st->db->Check(up.Step());
            if (sqlite3_changes(m_st->db->Handle()) == 0) Int("id");  // gone, or unchanged
        });
    }
    void SetText(const std::string& column, std::u16string_view v) { Set(column, v); }
    void SetInt(const std::string& column, std::int64_t v) { Set(column, v); }

    std::shared_ptr<BarsState> m_st;
    std::int64_t m_id;
};

ComPtr<CommandBarControl> MakeControl(std::shared_ptr<BarsState> st, std::int64_t id) {
    return ComPtr<CommandBarControl>(new ControlImpl(std::move(st), id));
}

// Finds a control by its exact tag at whatever depth, as parent is not tested. Bar 0 means all
// bars. When several match, the lowest bar id wins, then the lowest control id; null means no
// match.
ComPtr<CommandBarControl> FindTag(BarsState& st, const std::shared_ptr<BarsState>& sp,
                                  std::int64_t bar, std::u16string_view tag) {
    Stmt q(st.db->Prepare(bar ? "SELECT id FROM controls WHERE tag=? AND bar=? ORDER BY id LIMIT 1"
                              : "SELECT id FROM controls WHERE tag=? ORDER BY bar, id LIMIT 1"));
    q.Bind(1, tag);
    // The statement for all bars has no second parameter, so it is bound only in the other case.
    if (bar) q.Bind(2, bar);
    int rc = q.Step();
    if (rc == SQLITE_ROW) return MakeControl(sp, q.Int(0));
    st.db->Check(rc);
    return nullptr;
}

class BarImpl final : public ComObject<CommandBar> {
public:
    BarImpl(std::shared_ptr<BarsState> st, std::int64_t id) : m_st(std::move(st)), m_id(id) {}
    std::u16string Name() override { return Text("name"); }
    MsoBarPosition Position() override { return MsoBarPosition(Int("position")); }
    bool Visible() override { return Int("visible") != 0; }
    void SetVisible(bool v) override {
        m_st->Write([&] {
            Stmt up(m_st->db->Prepare("UPDATE bars SET visible=? WHERE id=?"));
            up.Bind(1, v ? 1 : 0).Bind(2, m_id);
            m_st->db->Check(up.Step());
        });
    }
    bool BuiltIn() override { return Int("builtin") != 0; }
    ComPtr<CommandBarControls> Controls() override {
        // Read only for its check: a list made for a deleted bar would otherwise look like an
        // empty bar. FindControl does the same.
        Int("id");
        return ComPtr<CommandBarControls>(new ControlsImpl(m_st, m_id, 0));
    }
    ComPtr<CommandBarControl> FindControl(std::u16string_view tag) override {
        Int("id");
        return FindTag(*m_st, m_st, m_id, tag);
    }
    void Delete() override {
        if (BuiltIn()) throw ComError(MAPI_E_NO_SUPPORT, u"The menu bar cannot be deleted.");
        m_st->Write([&] {
            // The schema declares ON DELETE CASCADE from bars to controls, so no statement for the
            // bar's controls is needed here.
            Stmt del(m_st->db->Prepare("DELETE FROM bars WHERE id=?"));
            del.Bind(1, m_id);
            m_st->db->Check(del.Step());
        });
    }

private:
    std::int64_t Int(const char* column) {
        return Column(*m_st, "bars", column, m_id, kBarGone, [](Stmt& q) { return q.Int(0); });
    }
    std::u16string Text(const char* column) {
        return Column(*m_st, "bars", column, m_id, kBarGone, [](Stmt& q) { return q.Text(0); });
    }
    std::shared_ptr<BarsState> m_st;
    std::int64_t m_id;
};

// The list of bars and the entry point for the host. It holds only the shared state, so a handler
// or observer set here serves every object made from it.
class BarsImpl final : public ComObject<CommandBars> {
public:
    explicit BarsImpl(std::shared_ptr<BarsState> st) : m_st(std::move(st)) {}
    std::int32_t Count() override { return std::int32_t(Ids().size()); }
    ComPtr<CommandBar> Item(std::int32_t index) override {
        auto ids = Ids();
        if (index < 1 || index > std::int32_t(ids.size()))
            throw ComError(DISP_E_BADINDEX, u"There is no command bar " + IntToWide(index) + u".");
        return ComPtr<CommandBar>(new BarImpl(m_st, ids[std::size_t(index - 1)]));
    }
    // Bar names match without regard to case, whereas control tags must match exactly.
    ComPtr<CommandBar> Item(std::u16string_view name) override {
        for (std::int64_t id : Ids()) {
            ComPtr<CommandBar> bar(new BarImpl(m_st, id));
            if (EqualsNoCase(bar->Name(), name)) return bar;
        }
        throw ComError(MAPI_E_NOT_FOUND,
                       u"There is no command bar \"" + std::u16string(name) + u"\".");
    }
    ComPtr<CommandBar> Add(std::u16string_view name, MsoBarPosition position) override {
        // Trimming serves this test alone: a name of blanks is refused, but an accepted name is
        // stored with its outer blanks.
        if (Trim(name).empty()) throw ComError(E_INVALIDARG, u"A command bar needs a name.");
        // The comparison is made here because the table has no unique constraint on name. It
        // ignores case as Item does, so a name leads to one bar.
        for (std::int64_t id : Ids())
            if (EqualsNoCase(BarImpl(m_st, id).Name(), name))
                throw ComError(MAPI_E_COLLISION, u"A command bar named \"" + std::u16string(name) +
                                                     u"\" exists already.");
        std::int64_t id = 0;
        m_st->Write([&] {
            Stmt ins(m_st->db->Prepare(
                "INSERT INTO bars(name, position, visible, builtin) VALUES(?, ?, 1, 0)"));
            ins.Bind(1, name).Bind(2, std::int64_t(position));
            m_st->db->Check(ins.Step());
            id = sqlite3_last_insert_rowid(m_st->db->Handle());
        });
        return ComPtr<CommandBar>(new BarImpl(m_st, id));
    }
    // Found by its name; it cannot be removed, as BarImpl::Delete refuses built-in bars.
    ComPtr<CommandBar> ActiveMenuBar() override { return Item(kMenuBar); }
    ComPtr<CommandBarControl> FindControl(std::u16string_view tag) override {
        return FindTag(*m_st, m_st, 0, tag);
    }
    void SetControlHandler(std::function<void(CommandBarControl*)> handler) override {
        m_st->handler = std::move(handler);
    }
    void SetObserver(CommandBarsObserver* observer) override { m_st->observer = observer; }

private:
    std::vector<std::int64_t> Ids() {
        // Built-in bars come first, so the menu bar has index 1 and added bars follow in the order
        // they were made.
        Stmt q(m_st->db->Prepare("SELECT id FROM bars ORDER BY builtin DESC, id"));
        std::vector<std::int64_t> r;
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) r.push_back(q.Int(0));
        m_st->db->Check(rc);
        return r;
    }
    std::shared_ptr<BarsState> m_st;
};

}  // namespace

// Prepares the tables, fills in the built-in bar if it is missing, and returns the list object
// that owns the shared state.
ComPtr<plx::outlook::CommandBars> OpenCommandBars(std::shared_ptr<ProfileDb> profile) {
    auto st = std::make_shared<BarsState>();
    st->db = std::move(profile);
    // AUTOINCREMENT never hands out an id again, so an object kept for a deleted bar or control
    // cannot come to mean a newer one.
    st->db->Exec(
        "CREATE TABLE IF NOT EXISTS bars(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "position INTEGER NOT NULL, visible INTEGER NOT NULL, builtin INTEGER NOT NULL)");
    st->db->Exec(
        "CREATE TABLE IF NOT EXISTS controls(id INTEGER PRIMARY KEY AUTOINCREMENT, bar INTEGER NOT "
        "NULL REFERENCES bars(id) ON DELETE CASCADE, parent INTEGER REFERENCES controls(id) ON "
        "DELETE CASCADE, pos INTEGER NOT NULL, type INTEGER NOT NULL, builtin INTEGER NOT NULL "
        "DEFAULT 0, caption TEXT NOT NULL DEFAULT '', tag TEXT NOT NULL DEFAULT '', parameter TEXT "
        "NOT NULL DEFAULT '', on_action TEXT NOT NULL DEFAULT '', tooltip TEXT NOT NULL DEFAULT "
        "'', "
        "picture TEXT NOT NULL DEFAULT '', picture_file TEXT NOT NULL DEFAULT '', style INTEGER "
        "NOT "
        "NULL DEFAULT 0, begin_group INTEGER NOT NULL DEFAULT 0, enabled INTEGER NOT NULL DEFAULT "
        "1, visible INTEGER NOT NULL DEFAULT 1)");
    // The menu bar and the host's own pop-ups, made once per profile.
    st->Write([&] {
        // The count is taken under the write lock, so when two processes open a new profile
        // together, the second sees the first one's bar and adds none.
        Stmt q(st->db->Prepare("SELECT count(*) FROM bars WHERE builtin=1"));
        q.Step();
        // Leaves only the lambda; Write still commits the empty transaction.
        if (q.Int(0)) return;
        Stmt ins(st->db->Prepare(
            "INSERT INTO bars(name, position, visible, builtin) VALUES(?, ?, 1, 1)"));
        ins.Bind(1, kMenuBar).Bind(2, std::int64_t(msoBarMenuBar));
        st->db->Check(ins.Step());
        std::int64_t bar = sqlite3_last_insert_rowid(st->db->Handle());
        std::int64_t pos = 1;
        for (const char16_t* caption :
             {u"&File", u"&Edit", u"&View", u"&Go", u"&Tools", u"&Actions", u"&Help"}) {
            // parent is not named and so stays NULL, which puts these pop-ups directly on the bar.
            Stmt c(
                st->db->Prepare("INSERT INTO controls(bar, pos, type, builtin, caption, tag) "
                                "VALUES(?, ?, ?, 1, ?, ?)"));
            std::u16string tag = u"builtin:";
            for (const char16_t* p = caption; *p; ++p)
                if (*p != u'&') tag += *p;
            c.Bind(1, bar).Bind(2, pos++).Bind(3, std::int64_t(msoControlPopup));
            c.Bind(4, std::u16string_view(caption)).Bind(5, std::u16string_view(tag));
            st->db->Check(c.Step());
        }
    });
    st->observer = nullptr;
    return ComPtr<plx::outlook::CommandBars>(new BarsImpl(st));
}

}  // namespace plx::outlook::detail
