// The Qt SQL backend: an application's own QSqlDatabase given to a component, MariaDB through
// mariadb:// URLs, and what both must refuse, hold and hide.
#include "zelstats/data/DataSet.h"
#include "zelstats/data/Driver.h"
#include "zelstats/data/Cancel.h"
#include "zelstats/data/MariaDbDriver.h"
#include "zelstats/components/ZelTable.h"
#include "zelstats/design/Zel32reg.h"
#include "zelstats/design/ZelFieldProperty.h"
#include "tests/TestSupport.h"

#include <QDialog>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <thread>

using namespace zel;
using namespace zel::test;

namespace {

std::int64_t Walked(TDataSet& data)
{
    std::int64_t n = 0;
    for (data.First(); !data.Eof(); data.Next())
        ++n;
    return n;
}

std::string OpenFailure(TDataSet& data)
{
    try {
        data.Open();
    } catch (const EDatabaseError& e) {
        return e.what();
    }
    return "no EDatabaseError";
}

// The two ways into the backend: "mariadb" (URLs) and "qtsqlite" (an application's QSQLITE
// connection).
class QtSqlBackendTest : public BackendTest {};

// An application's own connection, of either driver, registered under a name of its own.
class ApplicationConnection {
public:
    explicit ApplicationConnection(const TestDatabase& db)
    {
        static int counter = 0;
        name_ = QStringLiteral("zelstats-app-%1").arg(++counter);
        const std::string& target = db.Name();
        if (IsQtConnectionName(target)) { // the fixture's QSQLITE connection: use it as it is
            name_ = QString::fromStdString(target.substr(6));
            owned_ = false;
            return;
        }
        const QUrl url(QString::fromStdString(target));
        QSqlDatabase app = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name_);
        app.setHostName(url.host());
        app.setPort(url.port());
        app.setUserName(url.userName());
        app.setPassword(url.password());
        app.setDatabaseName(url.path().mid(1));
        if (!app.open())
            ADD_FAILURE() << app.lastError().text().toStdString();
    }
    ~ApplicationConnection()
    {
        if (!owned_)
            return;
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase Database() const { return QSqlDatabase::database(name_, false); }

private:
    QString name_;
    bool owned_ = true;
};

TEST_P(QtSqlBackendTest, ApplicationConnectionSummarisesWithExactResults)
{
    db_->Execute("CREATE TABLE T (ID INTEGER, X DOUBLE PRECISION, N NUMERIC(10,2), "
                 "NAME VARCHAR(10))");
    db_->Execute("INSERT INTO T VALUES (1, 1, 10.5, 'a'), (2, 2, 20.25, 'b'), "
                 "(3, 6, NULL, 'c'), (4, NULL, 1, 'd')");
    ApplicationConnection app(*db_);
    TRivuReviTable t;
    t.SetName("Sales");
    t.SetConnection(app.Database());
    t.SetTableName("T");
    t.SetStatFieldName("X");
    t.SetShowCalcProgress(TBoolPlus::Never);
    t.Open();
    t.Summarize();
    EXPECT_EQ(t.GetdsDataCount(), 3);
    EXPECT_DOUBLE_EQ(t.GetdsMean(), 3.0);
    EXPECT_DOUBLE_EQ(t.GetdsVariance(), 7.0); // values 1, 2 and 6
    EXPECT_DOUBLE_EQ(t.GetdsMedian(), 2.0);
    EXPECT_EQ(t.GetNumericFields(), (std::vector<std::string>{"ID", "X", "N"}));

    // The three windows show it, and the designer's field editor offers its numeric fields.
    std::vector<QString> shown;
    {
        ModalInspector inspector([&shown](QDialog& window) { shown.push_back(window.windowTitle()); });
        t.Output();
        t.FrequencyDisplay();
        t.SummaryChart();
    }
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1], QStringLiteral("Sales Class Frequency Data"));
    t.Close();
    std::vector<std::string> offered;
    TVarFieldProperty editor({&t}, StatFieldNameProperty());
    editor.GetValues([&offered](const std::string& name) { offered.push_back(name); });
    EXPECT_EQ(offered, (std::vector<std::string>{"ID", "X", "N"}));
    EXPECT_FALSE(t.Active()); // opened for the listing, closed again
}

TEST_P(QtSqlBackendTest, StatementsThatWriteAreRefusedBeforeTheyRun)
{
    CreateValueTable(*db_, "V", "X", {1, 2});
    const std::vector<std::string> writes = {
        "DELETE FROM V", "UPDATE V SET X = 0",
        GetParam() == "mariadb" ? "DELETE FROM V RETURNING X"
                                : "WITH W AS (SELECT 1) DELETE FROM V RETURNING X"};
    for (const auto& sql : writes) {
        TQuery q;
        q.SetDatabaseName(db_->Name());
        q.SetSQL({sql});
        const std::string message = OpenFailure(q);
        EXPECT_NE(message.find("datasets only read"), std::string::npos) << sql << ": " << message;
    }
    TTable t;
    t.SetDatabaseName(db_->Name());
    t.SetTableName("V");
    t.Open();
    EXPECT_EQ(Walked(t), 2);
}

TEST_P(QtSqlBackendTest, WalksOfOneSnapshotReadTheSameRowsWhatOthersWrite)
{
    CreateValueTable(*db_, "V", "X", {1, 2, 3});
    TTable t;
    t.SetDatabaseName(db_->Name());
    t.SetTableName("V");
    t.Open();
    {
        TDataSet::TSnapshot hold(t);
        EXPECT_EQ(Walked(t), 3);
        db_->Execute("INSERT INTO V (ID, X) VALUES (4, 4)");
        // A one-field walk reads the restricted statement inside the same snapshot.
        TDataSet::TFieldWalk walk(t, t.FieldByName("X"));
        double total = 0;
        for (t.First(); !t.Eof(); t.Next())
            total += t.FieldByName("X").AsFloat();
        EXPECT_EQ(total, 6.0);
    }
    EXPECT_EQ(Walked(t), 4);
    t.First();
    EXPECT_EQ(t.FieldByName("ID").AsFloat(), 1.0); // every field readable again
}

// Two queries of an application's connection, both open at once: each walk reads with its own
// values, also where they are the session's (MariaDB through Qt's reads), and none is left set
// afterwards.
TEST_P(QtSqlBackendTest, QueriesSharingAConnectionEachReadWithTheirOwnParameters)
{
    CreateValueTable(*db_, "V", "X", {1, 2, 3, 4, 5});
    ApplicationConnection app(*db_);
    const auto query = [&](double low) {
        auto q = std::make_unique<TQuery>();
        q->SetConnection(app.Database());
        q->SetSQL({"SELECT X FROM V WHERE X > :low"});
        q->SetParam("low", low);
        q->Open();
        return q;
    };
    const bool mariadb = GetParam() == "mariadb";
    for (const bool qtReads : {false, true}) {
        if (qtReads && !mariadb)
            break;
        SCOPED_TRACE(qtReads ? "through Qt's reads" : "as the connection is");
        ForceQtQueryReadsForMariaDb(qtReads);
        auto wide = query(1), narrow = query(3);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(Walked(*wide), 4);
            EXPECT_EQ(Walked(*narrow), 2);
        }
        wide.reset();
        narrow.reset();
        ForceQtQueryReadsForMariaDb(false);
        if (mariadb) {
            QSqlQuery left(app.Database());
            ASSERT_TRUE(left.exec("SELECT @zelstats_p1 IS NULL") && left.next());
            EXPECT_TRUE(left.value(0).toBool());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, QtSqlBackendTest, testing::Values("mariadb", "qtsqlite"),
                         [](const auto& info) { return info.param; });

TEST(QtSqlDriver, MysqlUrlsShowNoPassword)
{
    EXPECT_EQ(DatabaseDisplayName("mariadb://ann:s3cret@db.example:3307/shop?unix_socket=/run/s"),
              "mariadb://ann@db.example:3307/shop?unix_socket=/run/s");
    EXPECT_EQ(DatabaseDisplayName("mysql://ann:s3cret@localhost/shop"), "mysql://ann@localhost/shop");
}

TEST(QtSqlDriver, UnknownApplicationConnectionIsNamedInTheError)
{
    TQuery q;
    q.SetConnectionName(QStringLiteral("nowhere"));
    q.SetSQL({"SELECT 1"});
    const std::string message = OpenFailure(q);
    EXPECT_NE(message.find("connection 'nowhere'"), std::string::npos) << message;
}

// Qt gives a connection only to the thread that made it; another thread is told so, with the
// two ways out, not that a driver is missing.
TEST(QtSqlDriver, AConnectionOfAnotherThreadIsReportedAsSuch)
{
    auto db = MakeQtSqliteDatabase();
    if (db == nullptr)
        GTEST_SKIP() << QtSqliteUnavailableReason();
    std::string message;
    std::thread worker([&] {
        TQuery q;
        q.SetDatabaseName(db->Name());
        q.SetSQL({"SELECT 1"});
        message = OpenFailure(q);
    });
    worker.join();
    const std::string name = db->Name().substr(std::string("qtsql:").size());
    EXPECT_NE(message.find(": the connection '" + name
                           + "' belongs to another thread: open one in this thread, or use "
                             "SummarizeAsync"),
              std::string::npos)
        << message;
    EXPECT_EQ(message.find("Driver not loaded"), std::string::npos) << message;
}

class MariaDbTest : public testing::Test {
protected:
    void SetUp() override
    {
        db_ = MakeMysqlDatabase();
        if (db_ == nullptr)
            GTEST_SKIP() << MysqlUnavailableReason();
    }
    std::unique_ptr<TestDatabase> db_;
};

TEST_F(MariaDbTest, WrongPasswordFailsWithTheServersTextAndWithoutThePassword)
{
    QUrl url(QString::fromStdString(db_->Name()));
    url.setPassword(QStringLiteral("Wr0ngSecret"));
    TQuery q;
    q.SetDatabaseName(url.toString().toStdString());
    q.SetSQL({"SELECT 1"});
    const std::string message = OpenFailure(q);
    EXPECT_NE(message.find("Access denied"), std::string::npos) << message;
    EXPECT_EQ(message.find("Wr0ngSecret"), std::string::npos) << message;
}

TEST_F(MariaDbTest, LongTextsLargeIntegersAndDecimalsReadWhole)
{
    db_->Execute("CREATE TABLE W (S TEXT, B BIGINT UNSIGNED, D DECIMAL(30,10))");
    db_->Execute("INSERT INTO W VALUES (REPEAT('xyz', 400), 18446744073709551615, "
                 "12345678901234567890.0123456789)");
    TTable t;
    t.SetDatabaseName(db_->Name());
    t.SetTableName("W");
    t.Open();
    EXPECT_EQ(t.FieldByName("S").AsString().size(), 1200u);
    EXPECT_EQ(t.FieldByName("B").AsFloat(), 18446744073709551615.0);
    EXPECT_EQ(t.FieldByName("B").AsString(), "18446744073709551615");
    EXPECT_DOUBLE_EQ(t.FieldByName("D").AsFloat(), 12345678901234567890.0123456789);
}

// START TRANSACTION would commit what the application has begun on its own connection.
TEST_F(MariaDbTest, SnapshotLeavesTheApplicationsOpenTransactionAlone)
{
    CreateValueTable(*db_, "V", "X", {1, 2});
    ApplicationConnection app(*db_);
    QSqlDatabase conn = app.Database();
    ASSERT_TRUE(conn.transaction());
    QSqlQuery(conn).exec(QStringLiteral("INSERT INTO V (ID, X) VALUES (3, 3)"));
    {
        TTable t;
        t.SetConnection(conn);
        t.SetTableName("V");
        t.Open();
        TDataSet::TSnapshot hold(t);
        EXPECT_EQ(Walked(t), 3); // the application's own uncommitted row
    }
    ASSERT_TRUE(conn.rollback());
    QSqlQuery count(conn);
    ASSERT_TRUE(count.exec(QStringLiteral("SELECT COUNT(*) FROM V")) && count.next());
    EXPECT_EQ(count.value(0).toInt(), 2);
}

// Every column's kind and every value as the passes read it: null, number (its bits), text.
std::vector<std::string> ReadAsPassesDo(const std::string& database, const std::string& table)
{
    auto cursor = OpenTableCursor(database, table);
    std::vector<std::string> read;
    for (const ColumnInfo& column : cursor->Columns())
        read.push_back(column.name + " kind " + std::to_string(static_cast<int>(column.type)));
    for (cursor->Rewind(); cursor->Fetch();) {
        for (int i = 0; i < static_cast<int>(cursor->Columns().size()); ++i) {
            double value = 0;
            const auto number = cursor->ReadNumber(i, value);
            read.push_back(std::to_string(static_cast<int>(number)) + " "
                           + (number == DataCursor::Number::Value
                                  ? std::to_string(std::bit_cast<std::uint64_t>(value))
                                  : "-")
                           + " " + cursor->ReadText(i));
        }
    }
    return read;
}

// Reads MariaDB through QSqlQuery while it lives, as with a QMYSQL plugin on another client
// library than ours, when `on`.
struct QtQueryReads {
    explicit QtQueryReads(bool on) { ForceQtQueryReadsForMariaDb(on); }
    ~QtQueryReads() { ForceQtQueryReadsForMariaDb(false); }
    QtQueryReads(const QtQueryReads&) = delete;
    QtQueryReads& operator=(const QtQueryReads&) = delete;
};

TEST_F(MariaDbTest, ReadsThroughQtQueriesMatchTheClientLibrarysToTheBit)
{
    db_->Execute("CREATE TABLE K (B BOOLEAN, T TINYINT, TU TINYINT UNSIGNED, S SMALLINT UNSIGNED, "
                 "Y YEAR, M MEDIUMINT UNSIGNED, I INT UNSIGNED, L BIGINT, U BIGINT UNSIGNED, "
                 "F FLOAT, D DOUBLE, N DECIMAL(30,10), V VARCHAR(300), X TEXT, VB VARBINARY(4), "
                 "BL BLOB, DT DATE, TS DATETIME)");
    db_->Execute("INSERT INTO K VALUES (1, -5, 250, 65535, 2024, 16777215, 4294967295, "
                 "-9007199254740993, 18446744073709551615, 0.1, 0.1, "
                 "12345678901234567890.0123456789, 'abc', REPEAT('x', 300), 'ab', 'blob', "
                 "'2024-02-29', '2024-02-29 12:34:56'), (0, 0, 0, 0, NULL, 0, 0, 0, 0, 3e38, "
                 "123456789012, -0.5, '12', '', '', '', NULL, NULL), (NULL, NULL, NULL, NULL, "
                 "NULL, NULL, NULL, NULL, NULL, NULL, 1e300, NULL, NULL, NULL, NULL, NULL, NULL, "
                 "NULL)");
    const std::vector<std::string> direct = ReadAsPassesDo(db_->Name(), "K");
    QtQueryReads viaQt(true);
    const std::vector<std::string> throughQt = ReadAsPassesDo(db_->Name(), "K");
    ASSERT_EQ(throughQt.size(), direct.size());
    for (std::size_t i = 0; i < direct.size(); ++i)
        EXPECT_EQ(throughQt[i], direct[i]) << "item " << i;
}

std::string QueryFailure(const std::string& database, const std::string& sql,
                         const CursorOptions& options = {})
{
    try {
        OpenQueryCursor(database, sql, options);
    } catch (const EDatabaseError& e) {
        return e.what();
    }
    return "no EDatabaseError";
}

// The server ends a killed statement a moment after the kill: waits for that, up to a bound.
int StatementsLeft(const std::string& prefix)
{
    int running = MysqlStatementsRunning(prefix);
    for (int i = 0; i < 100 && running != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = MysqlStatementsRunning(prefix);
    }
    return running;
}

TEST_F(MariaDbTest, LockingReadsAndExecutableCommentsAreRefusedInTheUsersTerms)
{
    CreateValueTable(*db_, "V", "X", {1, 2});
    const std::pair<std::string, std::string> refused[] = {
        {"SELECT X FROM V FOR UPDATE", "SELECT ... FOR UPDATE is no plain read"},
        {"SELECT X FROM V for share", "SELECT ... FOR SHARE is no plain read"},
        {"SELECT X FROM V LOCK  IN SHARE MODE", "SELECT ... LOCK IN SHARE MODE is no plain read"},
        {"SELECT X FROM V /*!50000 FOR UPDATE */", "SELECT ... FOR UPDATE is no plain read"},
        {"SELECT get_lock ('k', 0)", "GET_LOCK(...) is no plain read"},
        {"SELECT RELEASE_LOCK('k')", "RELEASE_LOCK(...) is no plain read"},
        {"SELECT IS_FREE_LOCK('k')", "IS_FREE_LOCK(...) is no plain read"},
        {"/*! SELECT 1 */", "begins in a MariaDB executable comment (/*! ... */) is no plain read"},
        {" (/*M!100000 DELETE FROM V */)", "begins in a MariaDB executable comment"},
    };
    for (const auto& [sql, expected] : refused) {
        const std::string message = QueryFailure(db_->Name(), sql);
        EXPECT_NE(message.find(expected), std::string::npos) << sql << ": " << message;
        EXPECT_NE(message.find("datasets only read"), std::string::npos) << message;
    }
    // The same words in texts, names and comments lock nothing.
    for (const char* sql : {"SELECT 'FOR UPDATE' AS A, X AS `get_lock` FROM V -- FOR UPDATE",
                            "SELECT X /* LOCK IN SHARE MODE */ FROM V # GET_LOCK(1)"})
        EXPECT_EQ(QueryFailure(db_->Name(), sql), "no EDatabaseError") << sql;
}

// KILL QUERY through a second connection: the server stops the statement, and the cursor
// fails rather than reading a half result; on either way of reading.
TEST_F(MariaDbTest, CancelAllStatementsStopsTheStatementOnTheServer)
{
    const std::string statement = "SELECT SLEEP(20) AS S";
    for (const bool viaQt : {false, true}) {
        QtQueryReads reads(viaQt);
        std::atomic<bool> opened{false};
        std::thread canceller([&] {
            while (!opened.load() && MysqlStatementsRunning(statement) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            CancelAllStatements(std::chrono::seconds(5));
        });
        const std::string message = QueryFailure(db_->Name(), statement);
        opened.store(true);
        canceller.join();
        EXPECT_NE(message.find("the statement was cancelled"), std::string::npos) << message;
        EXPECT_EQ(StatementsLeft(statement), 0);
    }
}

TEST_F(MariaDbTest, WaitLimitCancelsAStatementAndNamesServerAndLimitWithoutPassword)
{
    const std::string statement = "SELECT SLEEP(6) AS S";
    CursorOptions options;
    options.waitLimit = std::chrono::seconds(1);
    const QUrl url(QString::fromStdString(db_->Name()));
    ApplicationConnection app(*db_);
    // A URL's own connection either way of reading, and the application's connection.
    const std::pair<std::string, bool> sources[] = {
        {db_->Name(), false},
        {db_->Name(), true},
        {QtConnectionDatabaseName(app.Database().connectionName()), false}};
    for (const auto& [database, viaQt] : sources) {
        QtQueryReads reads(viaQt);
        const std::string message = QueryFailure(database, statement, options);
        EXPECT_NE(message.find("the MariaDB server " + url.host().toStdString()),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("within the wait limit of 1 s"), std::string::npos) << message;
        EXPECT_EQ(message.find(url.password().toStdString()), std::string::npos) << message;
        EXPECT_EQ(StatementsLeft(statement), 0);
    }
    EXPECT_TRUE(app.Database().isOpen()); // the application's connection stays usable
    EXPECT_TRUE(QSqlQuery(app.Database()).exec(QStringLiteral("SELECT 1")));
}

TEST_F(MariaDbTest, SnapshotGapNamesTheEngineThatKeepsNoSnapshots)
{
    db_->Execute("CREATE TABLE I (X INT) ENGINE=InnoDB");
    const auto gaps = [this] {
        return std::vector<std::string>{OpenTableCursor(db_->Name(), "I")->SnapshotGap(),
                                        OpenQueryCursor(db_->Name(), "SELECT X FROM I")
                                            ->SnapshotGap()};
    };
    EXPECT_EQ(gaps(), (std::vector<std::string>{"", ""}));
    db_->Execute("CREATE TABLE M (X INT) ENGINE=MyISAM");
    for (const bool viaQt : {false, true}) {
        QtQueryReads reads(viaQt);
        EXPECT_EQ(OpenTableCursor(db_->Name(), "M")->SnapshotGap(),
                  "the table's engine, MyISAM, keeps no snapshots");
        // A query may read any of the database's tables.
        EXPECT_EQ(gaps(), (std::vector<std::string>{
                              "", "the tables it reads may be of engines that keep no snapshots "
                                  "(the database holds tables of MyISAM)"}));
    }
}

} // namespace
