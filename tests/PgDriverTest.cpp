// The PostgreSQL driver: failures that carry the server's message, field kinds and exact
// values, table-name quoting, the batched cursor's boundaries and rewinding, and a server
// that goes away in the middle of a pass.
#include "zelstats/data/DataSet.h"
#include "zelstats/data/Driver.h"
#include "zelstats/components/ZelQuery.h"
#include "zelstats/components/ZelTable.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <optional>
#include <regex>
#include <thread>
#include <csignal>
#include <unistd.h>

using namespace zel;
using namespace zel::test;

namespace {

// For narrow rows a walk's batches hold 1, 8, 64, 512, 4096 and then 10000 rows, so the
// boundaries lie at 1, 9, 73, 585, 4681, 14681, 24681, ...
constexpr int kRampEnd = 4681;
constexpr int kBatch = 10000;

std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const EDatabaseError& e) {
        return e.what();
    }
    ADD_FAILURE() << "no EDatabaseError";
    return {};
}

#define EXPECT_CONTAINS(text, part)                                                  \
    EXPECT_NE(std::string(text).find(part), std::string::npos)                       \
        << "'" << (text) << "' lacks '" << (part) << "'"

// The password of a postgresql://user:password@host URI.
std::string PasswordOf(const std::string& uri)
{
    const std::size_t start = uri.find("://") + 3;
    const std::size_t at = uri.find('@', start);
    const std::size_t colon = uri.find(':', start);
    if (at == std::string::npos || colon == std::string::npos || colon > at)
        return {};
    return uri.substr(colon + 1, at - colon - 1);
}

class PgDriverTest : public testing::Test {
protected:
    void SetUp() override
    {
        db_ = MakePgDatabase();
        if (db_ == nullptr)
            GTEST_SKIP() << PgUnavailableReason();
    }

    const std::string& Uri() const { return db_->Name(); }

    std::unique_ptr<TQuery> Query(const std::string& sql)
    {
        auto q = std::make_unique<TQuery>();
        q->SetDatabaseName(Uri());
        q->SetSQL({sql});
        return q;
    }

    std::unique_ptr<TTable> Table(const std::string& name)
    {
        auto t = std::make_unique<TTable>();
        t->SetDatabaseName(Uri());
        t->SetTableName(name);
        return t;
    }

    // A table "n<count>" with column x holding 1..count.
    std::string Series(int count)
    {
        const std::string name = "n" + std::to_string(count);
        db_->Execute("CREATE TABLE " + name + " AS SELECT g::double precision AS x "
                     "FROM generate_series(1, " + std::to_string(count) + ") AS g");
        return name;
    }

    // How many of the driver's other connections to this database are in the state.
    std::int64_t ConnectionsIn(const std::string& state)
    {
        auto q = Query("SELECT count(*) AS n FROM pg_stat_activity WHERE datname = "
                       "current_database() AND application_name = 'zelstats' "
                       "AND pid <> pg_backend_pid() AND state = '" + state + "'");
        q->Open();
        return static_cast<std::int64_t>(q->FieldByName("n").AsFloat());
    }

    std::unique_ptr<TestDatabase> db_;
};

// The sum of column 0 over one walk of the cursor.
double WalkSum(DataCursor& cursor)
{
    double total = 0;
    cursor.Rewind();
    while (cursor.Fetch()) {
        double x = 0;
        EXPECT_TRUE(cursor.ReadDouble(0, x));
        total += x;
    }
    return total;
}

TEST_F(PgDriverTest, WrongPasswordFailsWithTheServersMessageAndShowsNoPassword)
{
    const std::string password = PasswordOf(Uri());
    if (password.empty())
        GTEST_SKIP() << "the test server's URI holds no password";
    std::string wrong = Uri();
    wrong.replace(wrong.find(":" + password + "@") + 1, password.size(), "not-the-password");
    TQuery q;
    q.SetDatabaseName(wrong);
    q.SetSQL({"SELECT 1"});
    const std::string error = ErrorOf([&] { q.Open(); });
    EXPECT_CONTAINS(error, "password authentication failed");
    EXPECT_CONTAINS(error, "Cannot open the query");
    EXPECT_EQ(error.find("not-the-password"), std::string::npos) << error;
    EXPECT_FALSE(q.Active());
}

TEST_F(PgDriverTest, FailuresCarryTheServersMessageAndNameTheSource)
{
    db_->Execute("CREATE TABLE t (x double precision)");
    EXPECT_CONTAINS(ErrorOf([&] { Table("no_such_table")->Open(); }),
                    "relation \"no_such_table\" does not exist");
    EXPECT_CONTAINS(ErrorOf([&] { Table("no_such_table")->Open(); }), "table 'no_such_table'");

    const std::string column = ErrorOf([&] { Query("SELECT y FROM t")->Open(); });
    EXPECT_CONTAINS(column, "column \"y\" does not exist");
    EXPECT_CONTAINS(column, "the query on");
    EXPECT_EQ(column.find(PasswordOf(Uri()) + "@"), std::string::npos) << column;

    EXPECT_CONTAINS(ErrorOf([&] { Query("SELEC x FROM t")->Open(); }),
                    "syntax error at or near \"SELEC\"");
    // An error that comes only with the rows, after the cursor was declared.
    db_->Execute("INSERT INTO t VALUES (0)");
    EXPECT_CONTAINS(ErrorOf([&] { Query("SELECT 1 / x FROM t")->Open(); }), "division by zero");
}

TEST_F(PgDriverTest, ErrorsAreOneLine)
{
    db_->Execute("CREATE TABLE t (x double precision)");
    const std::string error = ErrorOf([&] { Query("SELECT\nnope\nFROM t")->Open(); });
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.find("LINE"), std::string::npos) << error;
}

TEST_F(PgDriverTest, ConnectionsOnlyRead)
{
    db_->Execute("CREATE TABLE t (x integer)");
    db_->Execute("CREATE FUNCTION sneak() RETURNS integer LANGUAGE sql "
                 "AS 'INSERT INTO t VALUES (1); SELECT 1'");
    EXPECT_CONTAINS(ErrorOf([&] { Query("SELECT sneak()")->Open(); }), "read-only transaction");
    EXPECT_CONTAINS(ErrorOf([&] { Query("DELETE FROM t")->Open(); }), "syntax error");
    for (const char* sql : {"EXPLAIN SELECT x FROM t", " /* c */ show work_mem"})
        EXPECT_CONTAINS(ErrorOf([&] { Query(sql)->Open(); }),
                        "is no plain read, and datasets only read");
    auto q = Query("SELECT count(*) AS n FROM t");
    q->Open();
    EXPECT_EQ(q->FieldByName("n").AsFloat(), 0);
}

// SQL texts and whether they hold exactly one statement.
struct SqlCase {
    const char* name;
    const char* sql;
    bool accepted;
};

class PgStatementTest : public PgDriverTest, public testing::WithParamInterface<SqlCase> {};

TEST_P(PgStatementTest, OneStatementRunsMoreAreRefused)
{
    db_->Execute("CREATE TABLE t (x integer)");
    db_->Execute("INSERT INTO t VALUES (1), (2)");
    auto q = Query(GetParam().sql);
    if (GetParam().accepted) {
        q->Open();
        EXPECT_EQ(q->RecordCount(), 2);
    } else {
        EXPECT_CONTAINS(ErrorOf([&] { q->Open(); }), "exactly one statement");
    }
    auto check = Query("SELECT x FROM t");
    check->Open();
    EXPECT_EQ(check->RecordCount(), 2); // nothing was dropped or deleted
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PgStatementTest,
    testing::Values(SqlCase{"Plain", "SELECT x FROM t", true},
                    SqlCase{"TrailingSemicolon", "SELECT x FROM t;  \n", true},
                    SqlCase{"TrailingComment", "SELECT x FROM t -- every row", true},
                    SqlCase{"SemicolonThenComment", "SELECT x FROM t; -- done", true},
                    SqlCase{"SemicolonInString", "SELECT x, ';' FROM t", true},
                    SqlCase{"SemicolonInEscapeString", "SELECT x, E'\\';' FROM t", true},
                    SqlCase{"SemicolonInQuotedName", "SELECT x AS \"a;b\" FROM t", true},
                    SqlCase{"SemicolonInDollarQuote", "SELECT x, $q$;$q$ FROM t", true},
                    SqlCase{"SemicolonInComment", "SELECT x /* ; */ FROM t", true},
                    SqlCase{"SecondStatement", "SELECT x FROM t; DROP TABLE t", false},
                    SqlCase{"SecondStatementAfterString", "SELECT ';' FROM t; DELETE FROM t", false},
                    SqlCase{"TwoSemicolons", "SELECT x FROM t;;", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PgDriverTest, EmptySqlTextIsRefusedWithMessage)
{
    EXPECT_CONTAINS(ErrorOf([&] { Query("  ; ")->Open(); }), "empty");
}

TEST_F(PgDriverTest, SchemaQualifiedAndOddTableNamesAreQuoted)
{
    db_->Execute("CREATE SCHEMA sales");
    db_->Execute("CREATE TABLE sales.orders (amount double precision)");
    db_->Execute("INSERT INTO sales.orders VALUES (4), (6)");
    db_->Execute("CREATE TABLE \"Odd.\"\"Name\" (x integer)");
    db_->Execute("INSERT INTO \"Odd.\"\"Name\" VALUES (7)");
    db_->Execute("CREATE TABLE plain (x integer)");

    auto orders = Table("sales.orders");
    orders->Open();
    EXPECT_EQ(orders->RecordCount(), 2);
    auto folded = Table("Sales.Orders"); // unquoted names fold, as in SQL
    folded->Open();
    EXPECT_EQ(folded->RecordCount(), 2);
    auto odd = Table("\"Odd.\"\"Name\"");
    odd->Open();
    EXPECT_EQ(odd->FieldByName("x").AsFloat(), 7);

    EXPECT_CONTAINS(ErrorOf([&] { Table("plain; DROP TABLE plain")->Open(); }), "does not exist");
    EXPECT_CONTAINS(ErrorOf([&] { Table("sales.orders x")->Open(); }), "does not exist");
    auto survivor = Table("plain");
    survivor->Open();
    EXPECT_TRUE(survivor->Active());
}

struct NameCase {
    const char* table;
    const char* quoted;
};

class PgTableNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(PgTableNameTest, QuotesEveryPart)
{
    EXPECT_EQ(QuotePgTableName(GetParam().table), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PgTableNameTest,
    testing::Values(NameCase{"orders", "\"orders\""},
                    NameCase{"Orders", "\"orders\""},
                    NameCase{"sales.orders", "\"sales\".\"orders\""},
                    NameCase{"\"Sales\".Orders", "\"Sales\".\"orders\""},
                    NameCase{"\"a.b\"", "\"a.b\""},
                    NameCase{"\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
                    NameCase{"odd \"name", "\"odd \"\"name\""},
                    NameCase{"x; DROP TABLE x", "\"x; drop table x\""}));

TEST(PgTableName, TextAfterAClosingQuoteIsRefused)
{
    EXPECT_THROW(QuotePgTableName("\"a\"b"), EDatabaseError);
}

// One column of one type: its field kind, the value as a number (nullopt: not a number, NaN:
// a non-finite number, which the data layer refuses), and the value as text (nullptr: it
// depends on the server's settings).
struct KindCase {
    const char* name;
    const char* type;
    const char* literal;
    TFieldType kind;
    std::optional<double> number;
    const char* text;
};

class PgFieldKindTest : public PgDriverTest, public testing::WithParamInterface<KindCase> {};

TEST_P(PgFieldKindTest, KindAndValueFollowTheColumnType)
{
    const KindCase& c = GetParam();
    auto q = Query(std::string("SELECT CAST(") + c.literal + " AS " + c.type + ") AS v, "
                   "CAST(NULL AS " + c.type + ") AS n");
    q->Open();
    const TField& v = q->FieldByName("v");
    EXPECT_EQ(v.DataType(), c.kind);
    EXPECT_EQ(q->FieldByName("n").DataType(), c.kind);
    EXPECT_TRUE(q->FieldByName("n").IsNull());
    EXPECT_FALSE(v.IsNull());
    if (c.text != nullptr) {
        EXPECT_EQ(v.AsString(), c.text);
    }
    if (!c.number) {
        EXPECT_CONTAINS(ErrorOf([&] { v.AsFloat(); }), "which is not a number");
    } else if (std::isnan(*c.number)) {
        EXPECT_CONTAINS(ErrorOf([&] { v.AsFloat(); }), "not a finite number");
    } else {
        EXPECT_EQ(v.AsFloat(), *c.number); // exact: the nearest double to the decimal value
    }
}

constexpr double kNotFinite = NAN;

TEST_F(PgDriverTest, ANumericBeyondADoublesRangeIsNamedSo)
{
    for (const char* literal : {"1e-401", "-1e400"}) {
        auto q = Query(std::string("SELECT CAST('") + literal + "' AS numeric) AS v");
        q->Open();
        EXPECT_CONTAINS(ErrorOf([&] { q->FieldByName("v").AsFloat(); }),
                        "a number out of a double's range");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, PgFieldKindTest,
    testing::Values(
        KindCase{"Smallint", "smallint", "-12", TFieldType::ftSmallint, -12.0, "-12"},
        KindCase{"Integer", "integer", "2147483647", TFieldType::ftInteger, 2147483647.0, "2147483647"},
        KindCase{"Bigint", "bigint", "-1234567890123", TFieldType::ftLargeint, -1234567890123.0, "-1234567890123"},
        KindCase{"Real", "real", "1.5", TFieldType::ftFloat, 1.5, "1.5"},
        KindCase{"Double", "double precision", "0.1", TFieldType::ftFloat, 0.1, "0.1"},
        KindCase{"DoubleTiny", "double precision", "'1e-300'", TFieldType::ftFloat, 1e-300, "1e-300"},
        KindCase{"DoubleNaN", "double precision", "'NaN'", TFieldType::ftFloat, kNotFinite, "NaN"},
        KindCase{"DoubleInfinity", "double precision", "'Infinity'", TFieldType::ftFloat, kNotFinite, "Infinity"},
        KindCase{"DoubleMinusInfinity", "double precision", "'-Infinity'", TFieldType::ftFloat, kNotFinite, "-Infinity"},
        KindCase{"Numeric", "numeric(20,4)", "'12345678.1234'", TFieldType::ftBCD, 12345678.1234, "12345678.1234"},
        KindCase{"NumericNegative", "numeric", "'-0.000123'", TFieldType::ftBCD, -0.000123, "-0.000123"},
        KindCase{"NumericNaN", "numeric", "'NaN'", TFieldType::ftBCD, kNotFinite, "NaN"},
        KindCase{"Money", "money", "'1234.56'", TFieldType::ftCurrency, 1234.56, "$1,234.56"},
        KindCase{"MoneyNegative", "money", "'-1234567.89'", TFieldType::ftCurrency, -1234567.89, "-$1,234,567.89"},
        KindCase{"MoneyCents", "money", "'0.07'", TFieldType::ftCurrency, 0.07, "$0.07"},
        KindCase{"Text", "text", "'abc'", TFieldType::ftString, std::nullopt, "abc"},
        KindCase{"VarcharOfDigits", "varchar(10)", "'12.5'", TFieldType::ftString, std::nullopt, "12.5"},
        KindCase{"Char", "char(3)", "'ab'", TFieldType::ftString, std::nullopt, "ab "},
        KindCase{"Date", "date", "'2024-02-29'", TFieldType::ftDate, std::nullopt, "2024-02-29"},
        KindCase{"Timestamp", "timestamp", "'2024-02-29 13:45:07'", TFieldType::ftDateTime, std::nullopt, "2024-02-29 13:45:07"},
        KindCase{"TimestampTz", "timestamptz", "'2024-02-29 13:45:07+00'", TFieldType::ftDateTime, std::nullopt, nullptr},
        KindCase{"Boolean", "boolean", "true", TFieldType::ftBoolean, std::nullopt, "True"},
        KindCase{"Bytea", "bytea", "'\\x0102'", TFieldType::ftBlob, std::nullopt, "(binary data)"},
        KindCase{"OtherTypesAreText", "uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", TFieldType::ftString, std::nullopt, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PgDriverTest, TimestampWithTimeZoneReadsAsIsoText)
{
    auto q = Query("SELECT CAST('2024-02-29 13:45:07+00' AS timestamptz) AS v");
    q->Open();
    EXPECT_EQ(q->FieldByName("v").AsString().substr(0, 10), "2024-02-29");
}

// Row counts around the batch boundaries: every row arrives once, in order, on every walk.
class PgBatchTest : public PgDriverTest, public testing::WithParamInterface<int> {};

TEST_P(PgBatchTest, EveryRowOnceInOrderAndRewindRestarts)
{
    const int count = GetParam();
    auto cursor = OpenQueryCursor(Uri(), "SELECT x FROM " + Series(count) + " ORDER BY x");
    EXPECT_EQ(cursor->CountRecords(), count);
    for (int walk = 0; walk < 2; ++walk) {
        cursor->Rewind();
        int seen = 0;
        while (cursor->Fetch()) {
            double x = 0;
            ASSERT_TRUE(cursor->ReadDouble(0, x));
            ASSERT_EQ(x, seen + 1);
            ++seen;
        }
        EXPECT_EQ(seen, count);
        EXPECT_FALSE(cursor->Fetch()); // stays at the end
    }
    // A walk broken off halfway starts over at the first row.
    cursor->Rewind();
    for (int i = 0; i < count / 2 + 1 && cursor->Fetch(); ++i) {
    }
    cursor->Rewind();
    if (count > 0) {
        ASSERT_TRUE(cursor->Fetch());
        double x = 0;
        ASSERT_TRUE(cursor->ReadDouble(0, x));
        EXPECT_EQ(x, 1);
    } else {
        EXPECT_FALSE(cursor->Fetch());
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, PgBatchTest,
                         testing::Values(0, 1, 2, 9, 10, kRampEnd, kRampEnd + kBatch,
                                         kRampEnd + kBatch + 1, kRampEnd + 2 * kBatch));

TEST_F(PgDriverTest, WideRowsStillWalkCompletely)
{
    // Rows of 100 kB: later batches shrink so that a batch stays small in memory.
    db_->Execute("CREATE TABLE wide AS SELECT g AS id, repeat('x', 100000) AS pad "
                 "FROM generate_series(1, 1500) AS g");
    auto t = Table("wide");
    t->Open();
    std::int64_t sum = 0, n = 0;
    for (t->First(); !t->Eof(); t->Next()) {
        sum += static_cast<std::int64_t>(t->FieldByName("id").AsFloat());
        ++n;
    }
    EXPECT_EQ(n, 1500);
    EXPECT_EQ(sum, 1500 * 1501 / 2);
}

TEST_F(PgDriverTest, ServerThatGoesAwayMidPassFailsWithinSeconds)
{
    const std::string name = Series(3000);
    auto t = Table(name);
    t->Open();
    for (int i = 0; i < 10; ++i)
        t->Next();
    // End the dataset's server process from another connection, as a crash or an
    // administrator would.
    db_->Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                 "WHERE datname = current_database() AND pid <> pg_backend_pid() "
                 "AND application_name = 'zelstats'");
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] {
        for (; !t->Eof(); t->Next())
            t->FieldByName("x").AsFloat();
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_CONTAINS(error, "Cannot read table '" + name + "'");
    EXPECT_CONTAINS(error, "connection");
    // Walking again fails the same way; nothing hangs or crashes.
    EXPECT_THROW(t->First(), EDatabaseError);
}

TEST_F(PgDriverTest, EachWalkSeesTheDataAsItStarts)
{
    // As on SQLite: a walk started anew (a new summary) sees records added meanwhile, also
    // when all of them fit in the first batch.
    const std::string name = Series(3);
    auto t = Table(name);
    t->Open();
    t->Next();
    db_->Execute("INSERT INTO " + name + " VALUES (4)");
    double sum = 0;
    for (t->First(); !t->Eof(); t->Next())
        sum += t->FieldByName("x").AsFloat();
    EXPECT_EQ(sum, 10);
}

TEST_F(PgDriverTest, ComponentsSummarizeOnPostgres)
{
    db_->Execute("CREATE TABLE pay (id integer, amount money, rate numeric(6,3), x double precision)");
    db_->Execute("INSERT INTO pay VALUES (1, 1.10, 0.125, 1), (2, 2.20, 0.250, 2), "
                 "(3, NULL, NULL, NULL), (4, 6.70, 1.000, 6)");

    TRivuReviTable table;
    table.SetDatabaseName(Uri());
    table.SetTableName("pay");
    table.SetShowCalcProgress(TBoolPlus::Never);
    table.SetStatFieldName("x");
    table.Open();
    table.Summarize();
    EXPECT_EQ(table.GetdsDataCount(), 3);
    EXPECT_DOUBLE_EQ(table.GetdsMean(), 3.0);
    EXPECT_DOUBLE_EQ(table.GetdsVariance(), 7.0);

    table.SetStatFieldName("amount");
    table.Summarize();
    EXPECT_DOUBLE_EQ(table.GetdsTotal(), 10.0);
    EXPECT_EQ(table.Minimum(), 1.10);
    EXPECT_EQ(table.Maximum(), 6.70);

    TRivuReviQuery query;
    query.SetDatabaseName(Uri());
    query.SetSQL({"SELECT rate FROM pay WHERE id <> 4"});
    query.SetShowCalcProgress(TBoolPlus::Never);
    query.SetStatFieldName("rate");
    query.Open();
    query.Summarize();
    EXPECT_EQ(query.GetdsDataCount(), 2);
    EXPECT_EQ(query.GetdsTotal(), 0.375);
}

TEST_F(PgDriverTest, WalksInOneSnapshotReadTheSameRowsAndNothingIsHeldAfterIt)
{
    const std::string name = Series(3);
    auto cursor = OpenTableCursor(Uri(), name);
    EXPECT_EQ(WalkSum(*cursor), 6);
    cursor->BeginSnapshot();
    EXPECT_EQ(WalkSum(*cursor), 6);
    db_->Execute("INSERT INTO " + name + " VALUES (4)");
    EXPECT_EQ(WalkSum(*cursor), 6);
    EXPECT_EQ(cursor->CountRecords(), 3);
    cursor->EndSnapshot();
    EXPECT_EQ(ConnectionsIn("idle in transaction"), 0);
    EXPECT_EQ(cursor->CountRecords(), 4);
    EXPECT_EQ(WalkSum(*cursor), 10);
}

TEST_F(PgDriverTest, ASnapshotTakenRightAfterOpeningHoldsForTheDatasetsWalks)
{
    const std::string name = Series(3);
    auto t = Table(name);
    t->Open();
    const auto sum = [&] {
        double total = 0;
        for (t->First(); !t->Eof(); t->Next())
            total += t->FieldByName("x").AsFloat();
        return total;
    };
    {
        TDataSet::TSnapshot hold(*t);
        EXPECT_EQ(sum(), 6);
        db_->Execute("INSERT INTO " + name + " VALUES (4)");
        EXPECT_EQ(sum(), 6);
    }
    EXPECT_EQ(sum(), 10);
}

TEST_F(PgDriverTest, AFailureInsideASnapshotEndsItWithAClearMessage)
{
    db_->Execute("CREATE TABLE t AS SELECT g::double precision AS x FROM generate_series(0, 20) AS g");
    auto cursor = OpenQueryCursor(Uri(), "SELECT 1 / (x - 10) FROM t");
    const auto walk = [&] {
        cursor->Rewind();
        while (cursor->Fetch()) {
        }
    };
    cursor->BeginSnapshot();
    EXPECT_CONTAINS(ErrorOf(walk), "division by zero");
    EXPECT_CONTAINS(ErrorOf(walk), "ended the read snapshot");
    cursor->EndSnapshot();
    EXPECT_CONTAINS(ErrorOf(walk), "division by zero"); // a new transaction, read afresh
}

TEST_F(PgDriverTest, ARestrictedTableWalkAsksTheServerForThatColumnAlone)
{
    db_->Execute("CREATE TABLE t (id integer, hidden text, x double precision)");
    db_->Execute("INSERT INTO t VALUES (1, 'a', 1.5), (2, 'b', NULL), (3, 'c', 4)");
    auto cursor = OpenTableCursor(Uri(), "t");
    // From here on the owner may read id and x but not hidden, so only a walk that asks for
    // x alone succeeds.
    db_->Execute("REVOKE SELECT ON t FROM CURRENT_USER");
    db_->Execute("GRANT SELECT (id, x) ON t TO CURRENT_USER");
    cursor->RestrictToColumn(2);
    for (int walk = 0; walk < 2; ++walk) {
        cursor->Rewind();
        std::vector<std::string> seen;
        while (cursor->Fetch())
            seen.push_back(cursor->IsNull(2) ? "null" : cursor->ReadText(2));
        EXPECT_EQ(seen, (std::vector<std::string>{"1.5", "null", "4"}));
    }
    cursor->RestrictToColumn(-1);
    EXPECT_CONTAINS(ErrorOf([&] { cursor->Rewind(); }), "permission denied");
}

// A walk of one float8 or integer column reads it in binary: the same numbers, to the bit,
// and the same text as a walk of the whole rows, which reads the server's text.
TEST_F(PgDriverTest, AOneColumnWalkReadsTheNumbersAndTheTextOfTheWholeRows)
{
    db_->Execute("CREATE TABLE t (n serial, x float8, i bigint, j integer, k smallint)");
    db_->Execute("INSERT INTO t (x, i, j, k) VALUES (1e15, 9223372036854775807, 2147483647, "
                 "32767), (1e14, -9223372036854775808, -2147483648, -32768), "
                 "(999999999999999, 0, 0, 0), (123456789012345.6, 1, -1, 1), (1e-4, NULL, 7, "
                 "NULL), (1.5e-4, 2, NULL, 3), (1e-5, 3, 4, 5), (0.1, 4, 5, 6), (-0, 5, 6, 7), "
                 "(5e-324, 6, 7, 8), (1.7976931348623157e308, 7, 8, 9), (-1.5e300, 8, 9, 10), "
                 "(100, 9, 10, 11), (0.30000000000000004, 10, 11, 12), "
                 "(12345678901234567890, 11, 12, 13), (NULL, 12, 13, 14), ('NaN', 13, 14, 15), "
                 "('Infinity', 14, 15, 16), ('-Infinity', 15, 16, 17), (-2.5e-310, 16, 17, 18)");
    auto cursor = OpenTableCursor(Uri(), "t");
    struct Cell {
        bool null;
        std::string text;
        double value;
        bool read;
        bool operator==(const Cell& o) const
        {
            return null == o.null && text == o.text && read == o.read
                   && std::memcmp(&value, &o.value, sizeof value) == 0;
        }
    };
    auto walk = [&](int column, int restrict) {
        cursor->RestrictToColumn(restrict);
        cursor->Rewind();
        std::vector<Cell> cells;
        while (cursor->Fetch()) {
            Cell c{cursor->IsNull(column), cursor->ReadText(column), 0.0, false};
            c.read = cursor->ReadDouble(column, c.value);
            cells.push_back(c);
        }
        return cells;
    };
    for (int column = 1; column <= 4; ++column) {
        const std::vector<Cell> whole = walk(column, -1);
        const std::vector<Cell> alone = walk(column, column);
        ASSERT_EQ(alone.size(), 20u);
        for (std::size_t r = 0; r < whole.size(); ++r)
            EXPECT_TRUE(alone[r] == whole[r])
                << "column " << column << " row " << r + 1 << ": '" << alone[r].text << "' "
                << alone[r].value << " against '" << whole[r].text << "' " << whole[r].value;
    }
    cursor->RestrictToColumn(-1);
}

TEST_F(PgDriverTest, BatchesOfWideRowsStayWithinAFewMegabytes)
{
    // 40 rows of 2 MB: fetched a thousand rows at a time they would take 80 MB at once.
    db_->Execute("CREATE TABLE wide AS SELECT g AS id, repeat(md5(g::text), 65536) AS pad "
                 "FROM generate_series(1, 40) AS g");
    const auto heap = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t before = heap();
    std::size_t peak = before;
    auto cursor = OpenTableCursor(Uri(), "wide");
    for (int walk = 0; walk < 2; ++walk) {
        int rows = 0;
        cursor->Rewind();
        while (cursor->Fetch()) {
            peak = std::max(peak, heap());
            ++rows;
        }
        EXPECT_EQ(rows, 40);
    }
    EXPECT_LT(peak - before, std::size_t{24} << 20);
}

TEST_F(PgDriverTest, CancelAllStatementsEndsAWalkAndLeavesNoQueryRunning)
{
    using namespace std::chrono_literals;
    // The first row comes at once, the second after 30 s.
    auto cursor = OpenQueryCursor(
        Uri(), "SELECT g, CASE WHEN g > 1 THEN pg_sleep(30) END FROM generate_series(1, 3) AS g");
    cursor->Rewind();
    ASSERT_TRUE(cursor->Fetch());
    std::thread canceller([] {
        std::this_thread::sleep_for(500ms);
        CancelAllStatements(std::chrono::seconds(5));
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] {
        while (cursor->Fetch()) {
        }
    });
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_CONTAINS(error, "cancel");
    EXPECT_EQ(ConnectionsIn("active"), 0);
    // The connection stays cancelled; one opened afterwards works.
    EXPECT_CONTAINS(ErrorOf([&] { cursor->Rewind(); }), "cancelled");
    EXPECT_EQ(WalkSum(*OpenQueryCursor(Uri(), "SELECT 2")), 2);
}

// The moments and classes statement is one aggregate that parallel workers share, on a table
// large enough and with parallel costs low enough that the planner chooses them.
TEST_F(PgDriverTest, SummaryPassRunsAsAParallelAggregate)
{
    db_->Execute("CREATE TABLE big AS SELECT g AS id, (g % 1000) * 0.5 AS x "
                 "FROM generate_series(1, 200000) AS g; ANALYZE big");
    const char* keywords[] = {"dbname", nullptr};
    const char* values[] = {db_->Name().c_str(), nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keywords, values, 1),
                                                     &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    auto single = [&](const std::string& sql, const std::vector<std::string>& params = {}) {
        std::vector<const char*> p;
        for (const auto& s : params)
            p.push_back(s.c_str());
        PGresult* r = PQexecParams(conn.get(), sql.c_str(), static_cast<int>(p.size()), nullptr,
                                   p.data(), nullptr, nullptr, 0);
        std::string text;
        for (int i = 0; i < PQntuples(r); ++i)
            text += std::string(PQgetvalue(r, i, 0)) + "\n";
        EXPECT_TRUE(PQresultStatus(r) == PGRES_TUPLES_OK || PQresultStatus(r) == PGRES_COMMAND_OK)
            << PQresultErrorMessage(r);
        PQclear(r);
        return text;
    };
    // The throwaway server lets a gather have at least two workers.
    EXPECT_GE(std::stoi(single("SHOW max_parallel_workers_per_gather")), 2);
    single("SET min_parallel_table_scan_size = 0");
    single("SET parallel_setup_cost = 0");
    single("SET parallel_tuple_cost = 0");
    // Without a ScaleBy (1) and with one, which the statement divides by.
    for (const bool scaled : {false, true}) {
        std::vector<std::string> params{"250", "{-0.5,100,200.25,500}"};
        if (scaled)
            params.push_back("4");
        const std::string plan =
            single("EXPLAIN " + PgPassStatement("big AS zel_rows", "x", 4, scaled ? 4.0 : 1.0),
                   params);
        EXPECT_NE(plan.find("Gather"), std::string::npos) << plan;
        EXPECT_TRUE(std::regex_search(plan, std::regex("Partial (Hash|Group)?Aggregate")))
            << plan;
    }
}

// A backend stopped by SIGSTOP still has the kernel answer keepalives: only the wait limit
// ends the wait, with one line naming the server and the limit.
TEST_F(PgDriverTest, AWaitLimitEndsAWaitOnAFrozenServer)
{
    using namespace std::chrono_literals;
    auto q = Query("SELECT pg_backend_pid() AS pid, g AS x FROM generate_series(1, 3) AS g");
    EXPECT_THROW(q->SetWaitLimit(-1), EDatabaseError);
    EXPECT_THROW(q->SetWaitLimit(NAN), EDatabaseError);
    q->SetWaitLimit(1);
    q->Open();
    const auto pid = static_cast<pid_t>(q->FieldByName("pid").AsFloat());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf([&] {
        while (!q->Eof())
            q->Next();
    });
    ::kill(pid, SIGCONT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_CONTAINS(error, "the query on " + DatabaseDisplayName(Uri())
                               + ": the server gave no answer within the wait limit of 1 s");
    EXPECT_EQ(error.find(PasswordOf(Uri()) + "@"), std::string::npos) << error;
}

TEST_F(PgDriverTest, AStatementTimeoutInTheUriEndsALongQuery)
{
    using namespace std::chrono_literals;
    const std::string uri = Uri() + (Uri().find('?') == std::string::npos ? "?" : "&")
                            + "options=-c%20statement_timeout%3D200";
    auto q = std::make_unique<TQuery>();
    q->SetDatabaseName(uri);
    q->SetSQL({"SELECT pg_sleep(5)"});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_CONTAINS(ErrorOf([&] { q->Open(); }), "statement timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// Connection strings holding the password "pw", and how a message shows them (nullptr: not
// checked exactly). Each connection fails at once: nothing listens on port 1.
struct SecretCase {
    const char* name;
    const char* connection;
    const char* display;
};

constexpr const char* kUnreadable = "(unreadable PostgreSQL connection string)";

class PgSecretTest : public testing::TestWithParam<SecretCase> {};

TEST_P(PgSecretTest, PasswordAppearsInNoMessage)
{
    const SecretCase& c = GetParam();
    ASSERT_TRUE(IsPostgresUri(c.connection));
    const std::string display = DatabaseDisplayName(c.connection);
    if (c.display != nullptr) {
        EXPECT_EQ(display, c.display);
    }
    EXPECT_EQ(display.find("pw"), std::string::npos) << display;
    const std::string error = ErrorOf([&] { OpenQueryCursor(c.connection, "SELECT 1"); });
    EXPECT_CONTAINS(error, "Cannot open the query on ");
    EXPECT_EQ(error.find("pw"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PgSecretTest,
    testing::Values(
        SecretCase{"UpperCaseScheme", "POSTGRESQL://u:pw@127.0.0.1:1/db", "postgresql://u@127.0.0.1:1/db"},
        SecretCase{"ShortScheme", "postgres://u:pw@127.0.0.1:1/db?sslmode=disable",
                   "postgresql://u@127.0.0.1:1/db?sslmode=disable"},
        SecretCase{"PasswordParameter", "postgresql://u@127.0.0.1:1/db?password=pw&application_name=a",
                   "postgresql://u@127.0.0.1:1/db?application_name=a"},
        SecretCase{"PercentEncodedKey", "postgresql://127.0.0.1:1/db?%70assword=pw", "postgresql://127.0.0.1:1/db"},
        SecretCase{"PercentEncodedPassword", "postgresql://u:%70%77@127.0.0.1:1/db", "postgresql://u@127.0.0.1:1/db"},
        SecretCase{"KeyValue", "host=127.0.0.1 port=1 password=pw dbname=d", "postgresql://127.0.0.1:1/d"},
        SecretCase{"KeyValueQuoted", " password = 'pw' user=u host=127.0.0.1 port=1", "postgresql://u@127.0.0.1:1/"},
        SecretCase{"EchoedByLibpq", "host=127.0.0.1 port=pw password=pw", nullptr},
        SecretCase{"DatabaseNameHoldingAUri", "host=127.0.0.1 port=1 dbname=postgresql://u:pw@h/d", nullptr},
        SecretCase{"UnreadableUri", "postgresql://u:pw@127.0.0.1:1/db?sslmode=%zz", kUnreadable},
        SecretCase{"UnreadableKeyValue", "host=127.0.0.1 passwrod=pw", kUnreadable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PgConnectionText, AnExistingFileWithAKeyValueNameStaysAFile)
{
    const std::string name = "dbname=zelstats_test_file_" + std::to_string(::getpid());
    EXPECT_TRUE(IsPostgresUri(name));
    std::ofstream(name).put('x');
    EXPECT_FALSE(IsPostgresUri(name));
    EXPECT_EQ(DatabaseDisplayName(name), name);
    std::filesystem::remove(name);
    EXPECT_FALSE(IsPostgresUri("data/sample.db"));
}

} // namespace
