/*
 * Exercises the prepared statement, transaction and journal helpers against a real SQLite file.
 * The fixture gives each test a new table t, and its two helpers add rows and count them, so the
 * transaction tests can tell a commit from a rollback by the count alone. Statements must be gone
 * before the fixture closes the connection; the tests keep them as locals or temporaries, and the
 * one raw statement is finalised by hand.
 */
#include "Sql.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace plx::sql {
namespace {

class SqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(m_dir.file("t.db").c_str(), &m_db), SQLITE_OK);
        ASSERT_TRUE(Exec(m_db, "CREATE TABLE t(i INTEGER, s TEXT, b BLOB)"));
    }
    void TearDown() override { sqlite3_close(m_db); }
    std::int64_t Rows() {
        Statement count(m_db, "SELECT COUNT(*) FROM t");
        // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and
        // this one returns a count.
        EXPECT_EQ(count.Step(), SQLITE_ROW);
        return count.Int(0);
    }
    bool Insert(std::int64_t i) {
        // The temporary lives to the end of the full expression, so it is finalised before a
        // surrounding transaction commits.
        return Statement(m_db, "INSERT INTO t(i) VALUES(?)").Bind(1, i).Run();
    }

    test::TempFolder m_dir;
    sqlite3* m_db = nullptr;
};

TEST_F(SqlTest, BindsAndColumnsRoundTrip) {
    const std::vector<std::uint8_t> blob{0, 1, 0xFF};
    // 1 << 40 does not fit in 32 bits, the text has characters outside ASCII, and the blob starts
    // with a zero byte, so narrowing or stopping at a zero would show.
    ASSERT_TRUE(Statement(m_db, "INSERT INTO t VALUES(?,?,?)")
                    .Bind(1, std::int64_t{1} << 40)
                    .Bind(2, std::u16string_view(u"Gr\u00fc\u00dfe \u4e2d"))
                    .BindBlob(3, blob)
                    .Run());
    // A zero-length blob stays a blob, not NULL.
    ASSERT_TRUE(Statement(m_db, "INSERT INTO t VALUES(?,?,?)")
                    .Bind(1, std::int64_t{2})
                    .Bind(2, std::string_view("plain"))
                    .BindBlob(3, nullptr, 0)
                    .Run());
    Statement q(m_db, "SELECT i, s, b, typeof(b) FROM t ORDER BY rowid");
    ASSERT_EQ(q.Step(), SQLITE_ROW);
    EXPECT_EQ(q.Int(0), std::int64_t{1} << 40);
    EXPECT_EQ(q.WideText(1), u"Gr\u00fc\u00dfe \u4e2d");
    EXPECT_EQ(q.Blob(2), blob);
    ASSERT_EQ(q.Step(), SQLITE_ROW);
    EXPECT_EQ(q.Text(1), "plain");
    EXPECT_TRUE(q.Blob(2).empty());
    EXPECT_FALSE(q.IsNull(2));
    EXPECT_EQ(q.Text(3), "blob");
    EXPECT_EQ(q.Step(), SQLITE_DONE);
}

TEST_F(SqlTest, AStatementThatDoesNotPrepareFailsEveryStep) {
    Statement bad(m_db, "SELECT nothing FROM nowhere");
    EXPECT_FALSE(bad.ok());
    EXPECT_NE(bad.Bind(1, std::int64_t{1}).Step(), SQLITE_ROW);
    EXPECT_FALSE(bad.Run());
    EXPECT_FALSE(Statement(nullptr, "SELECT 1").ok());
}

TEST_F(SqlTest, ABorrowedStatementIsResetNotFinalised) {
    sqlite3_stmt* cached = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(m_db, "SELECT ?", -1, &cached, nullptr), SQLITE_OK);
    // The second pass can bind 8 only if the first pass's destructor reset the statement: SQLite
    // refuses to bind one that is still on a row.
    for (std::int64_t v : {7, 8}) {
        Statement s = Statement::Borrow(cached);
        ASSERT_EQ(s.Bind(1, v).Step(), SQLITE_ROW);
        EXPECT_EQ(s.Int(0), v);
    }
    // Reset and unbound after use: it runs again from the start with NULL.
    ASSERT_EQ(sqlite3_step(cached), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_type(cached, 0), SQLITE_NULL);
    sqlite3_finalize(cached);
}

TEST_F(SqlTest, InTransactionCommitsOnSuccessAndRollsBackOnFailure) {
    EXPECT_TRUE(InTransaction(Writer{m_db}, [&] { return Insert(1) && Insert(2); }));
    EXPECT_EQ(Rows(), 2);
    // The insert runs before the body fails, so there is a row to undo and the count stays at 2.
    EXPECT_FALSE(InTransaction(Writer{m_db}, [&] { return Insert(3) && false; }));
    EXPECT_EQ(Rows(), 2);

    // HRESULT bodies: a success code other than S_OK comes back as it is.
    EXPECT_EQ(
        InTransaction(Writer{m_db}, [&]() -> HRESULT { return Insert(4) ? S_FALSE : E_FAIL; }),
        S_FALSE);
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(InTransaction(Writer{m_db}, [&]() -> HRESULT { return Insert(5) ? E_FAIL : S_OK; }),
              E_FAIL);
    EXPECT_EQ(Rows(), 3);
    EXPECT_TRUE(sqlite3_get_autocommit(m_db));
}

TEST_F(SqlTest, InTransactionReportsABeginThatFails) {
    struct Refusing {
        int rollbacks = 0;
        HRESULT Begin() { return E_ACCESSDENIED; }
        HRESULT Commit() { return S_OK; }
        void Rollback() { ++rollbacks; }
    } db;
    bool ran = false;
    EXPECT_EQ(InTransaction(db,
                            [&]() -> HRESULT {
                                ran = true;
                                return S_OK;
                            }),
              E_ACCESSDENIED);
    EXPECT_FALSE(ran);
    // No transaction was begun, so there is none to roll back.
    EXPECT_EQ(db.rollbacks, 0);
}

TEST_F(SqlTest, SetWalTurnsTheFileToWal) {
    EXPECT_TRUE(SetWal(m_db, 1000));
    Statement mode(m_db, "PRAGMA journal_mode");
    ASSERT_EQ(mode.Step(), SQLITE_ROW);
    EXPECT_EQ(mode.Text(0), "wal");
}

}  // namespace
}  // namespace plx::sql
