// The driver interface behind TDataSet: one forward-only cursor over a result, one record at a
// time. Each database kind implements it in its own file (SqliteDriver.cpp, PgDriver.cpp); the
// C library types never leave those files.
#pragma once

#include "zelstats/data/Cancel.h"
#include "zelstats/data/DataSet.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QString;
struct sqlite3_stmt;

namespace zel {

// What a caller asks of a cursor beyond its data source.
struct CursorOptions {
    // The longest any one wait for a database server (PostgreSQL, MariaDB) may take; past it
    // the statement is cancelled and the read fails. Zero: no limit.
    std::chrono::milliseconds waitLimit{0};
    // The values of the query's named parameters (:name in its text), bound by the driver.
    std::vector<TQueryParam> params;
};

// --- Summaries a database server computes itself, as plain values; the driver writes the
// statements in its own dialect. Each call may return several partial rows (a server may sum
// the parts of a table apart), which the caller combines: counts and pieces add, sums add with
// their remainders, extremes compare.

// A load's sums over the values of one column (nulls left out), as read, before any scale.
struct ServerLoadPart {
    // The part of the records the row sums, in the order a walk reads the parts (a
    // partitioned table's partitions); 0 for a summary in one row.
    std::int64_t part = 0;
    std::int64_t count = 0;
    // The sum: its rounded value and what the rounding leaves out, together exact far below
    // a double's rounding, however large or small the values.
    double total = 0.0;
    double remainder = 0.0;
    // The least and the greatest value; NaN counts as above every number. NaN without values.
    double minimum = std::nan("");
    double maximum = std::nan("");
};

// What one pass asks: d = value / scaleBy - mean for each value, the sums of the powers of d
// that it wants, and the values counted per piece of the number line cut at `bounds`.
struct ServerPassRequest {
    double mean = 0.0;
    double scaleBy = 1.0;
    // The deviations are taken as x * 2^shift - mean * 2^shift, as the walk takes them for data
    // of extreme size, so that their powers stay within the doubles.
    int shift = 0;
    // Sorted, distinct and without NaN; empty: every value in piece 0.
    std::vector<double> bounds;
    bool power2 = true, power3 = true, power4 = true;
};

// One piece's part of a pass: piece 0 holds the values below bounds[0], piece i those in
// [bounds[i-1], bounds[i]), piece bounds.size() those above the last bound. The sums of the
// powers the request leaves out are 0. A power whose value is below a double's least
// (subnormal) value counts as 0, as the walk's powers do.
struct ServerPiece {
    std::int64_t part = 0; // as ServerLoadPart::part
    std::int64_t piece = 0;
    std::int64_t count = 0;
    double sum2 = 0.0, sum3 = 0.0, sum4 = 0.0;
};

// A value a walk could not read: its record number (from 1, nulls counted) and its text.
struct ServerUnreadable {
    std::int64_t record = 0;
    std::string text;
};

// The statements a cursor's server computes over the cursor's records, on the cursor's own
// connection: in its read snapshot while one is held, otherwise each in a read-only
// transaction of its own. A cancelled or failing statement throws EDatabaseError.
class ServerSummaries {
public:
    virtual ~ServerSummaries() = default;
    // Whether the server reads the column as numbers (false: it holds no numbers).
    virtual bool HoldsNumbers(int column) const = 0;
    // The load's sums of a column that holds numbers. `sample` holds some of its values (the
    // first ones), by which a server may choose the faster of its ways to sum them; the sums
    // are the same whatever it holds.
    virtual std::vector<ServerLoadPart> Load(int column, std::span<const double> sample) = 0;
    // The first `count` values (nulls left out) in the order a walk reads them.
    virtual std::vector<double> FirstValues(int column, std::size_t count) = 0;
    virtual std::vector<ServerPiece> Pass(int column, const ServerPassRequest& request) = 0;
    // The first value that is not a finite number, or with `numbers` false (a column that
    // holds no numbers) the first that is not null; nullopt when there is none.
    virtual std::optional<ServerUnreadable> FirstUnreadable(int column, bool numbers) = 0;
};

class DataCursor;
// The cursor's server summaries; EDatabaseError, naming the data sources that have them, for a
// cursor whose database computes none. `source` names the data source in the message.
ServerSummaries& SummariesOf(DataCursor& cursor, const std::string& source);

struct ColumnInfo {
    std::string name;
    TFieldType type = TFieldType::ftUnknown;
};

class DataCursor {
public:
    virtual ~DataCursor() = default;

    virtual const std::vector<ColumnInfo>& Columns() const = 0;
    // Positions the cursor before the first record again.
    virtual void Rewind() = 0;
    // True when opening read no record (a table whose rows live on other servers, where the
    // first record would start a scan on each): the dataset reads the first record when one
    // is first asked for, so that a look at the fields or a summary the server computes
    // reads none.
    virtual bool OpensWithoutReading() const { return false; }
    // Moves to the next record; false when there is none (the cursor is then at the end).
    virtual bool Fetch() = 0;
    // Number of records of the result. Asked once per open by the dataset.
    virtual std::int64_t CountRecords() = 0;

    // A read snapshot: from BeginSnapshot to EndSnapshot every Rewind reads the same rows,
    // whatever other connections write meanwhile, and nothing is held between snapshots, so
    // that no writer waits on a reader that is idle. The dataset never nests them. Without a
    // snapshot each Rewind reads afresh.
    virtual void BeginSnapshot() {}
    virtual void EndSnapshot() {}
    // Why the reads between BeginSnapshot and EndSnapshot may still see other connections'
    // writes ("the table's engine, MyISAM, keeps no snapshots"), for a message; empty where
    // BeginSnapshot gives a true snapshot.
    virtual std::string SnapshotGap() const { return {}; }
    // Restricts the reads after the next Rewind to one column (an index into Columns()), or
    // with -1 to every column again. While restricted only that column is read; a cursor that
    // can ask its database for that column alone does so. Must not throw: the restriction
    // takes effect at the next Rewind, which reports any failure.
    virtual void RestrictToColumn(int column) noexcept { (void)column; }
    // The same for several columns: only those are read, and a cursor that can ask its
    // database for those columns alone does so. By default one column is asked for alone and
    // several are read with every other.
    virtual void RestrictToColumns(std::span<const int> columns) noexcept
    {
        RestrictToColumn(columns.size() == 1 ? columns[0] : -1);
    }

    // Access to the current record.
    virtual bool IsNull(int column) const = 0;
    // True and the value when the column holds a number; false when it holds anything else.
    virtual bool ReadDouble(int column, double& value) const = 0;
    virtual std::string ReadText(int column) const = 0;
    // The value as a key of groups (TGroupKey), read exactly. By default by the column's kind:
    // integers and decimals from their text, floats from ReadNumber, anything else as the
    // bytes of ReadText; a cursor overrides it where it can do better (binary data, a column
    // whose values differ in kind).
    virtual TGroupKey ReadKey(int column) const;

    // The summaries the database server computes itself (rows never leave the server), or
    // null where it cannot.
    virtual ServerSummaries* Summaries() { return nullptr; }

    // What stops this cursor's statement from another thread (for a caller that cancels one
    // summary of several), or null where the driver cannot stop one. It lives as long as the
    // cursor; a cancelled cursor's later statements fail with EDatabaseError.
    virtual StatementCanceller* Canceller() { return nullptr; }

    // IsNull and ReadDouble in one call, for the passes over millions of records.
    enum class Number { Null, Value, NotANumber };
    virtual Number ReadNumber(int column, double& value) const
    {
        if (IsNull(column))
            return Number::Null;
        return ReadDouble(column, value) ? Number::Value : Number::NotANumber;
    }

    // The numbers of several columns from the current record on, a record at a time: a
    // record's values go to `values`, `columns.size()` of them in that order, NaN for a null,
    // and the cursor moves on, until `capacity` records are read or no record is left (`ended`
    // is then set). It stops without moving at a record where a column holds anything but a
    // finite number or a null, for the caller to report. Returns the records read.
    virtual std::size_t ReadRecords(std::span<const int> columns, double* values,
                                    std::size_t capacity, bool& ended);
    // Whether the result has more than `limit` records: CountRecords() > limit, for a cursor
    // that can tell without counting every record.
    virtual bool MoreRecordsThan(std::int64_t limit) { return CountRecords() > limit; }

};

// True when the database name is a PostgreSQL connection: a postgresql:// or postgres:// URI,
// the scheme in any case, or a key=value connection string ("host=h dbname=d") unless a file
// of that name exists.
bool IsPostgresUri(const std::string& database);

// The database name as it may appear in a message. A PostgreSQL connection is shown as the
// URI libpq's own parser reads from it, without any password however it was written
// (user:secret@, ?password=, a percent-encoded key, password=secret among key=value pairs);
// one that does not parse is shown as a placeholder, never as written. Any other name that
// holds an '@' after a ':' (user:secret@ after some scheme) is a placeholder too; an empty
// one is ''; a file path is returned as it is.
std::string DatabaseDisplayName(std::string database);

// Identifier quoting as SQL writes it: "name" with inner quotes doubled.
std::string QuoteIdentifier(const std::string& name);

// Cursors over a query's SQL text and over a whole table. The database name is a file path
// (SQLite, opened read-only, never created) or a postgresql:// URI. A name written as a URL
// of an unknown scheme (scheme://...), with blanks before its scheme, or a known scheme
// without its "//" is refused naming the scheme alone, unless a file of that name exists.
std::unique_ptr<DataCursor> OpenQueryCursor(const std::string& database, const std::string& sql,
                                            const CursorOptions& options = {});
std::unique_ptr<DataCursor> OpenTableCursor(const std::string& database, const std::string& table,
                                            const CursorOptions& options = {});

// Driver entry points; OpenQueryCursor and OpenTableCursor choose between them.
std::unique_ptr<DataCursor> OpenSqliteCursor(const std::string& path, const std::string& sql,
                                             const std::string& source,
                                             const CursorOptions& options);
// SQLite table names may be schema-qualified (main.t, temp.t), each part quoted; a table whose
// own name holds a dot is found first when it exists. The cursor reads one column alone when
// restricted to it.
std::unique_ptr<DataCursor> OpenSqliteTableCursor(const std::string& path,
                                                  const std::string& table,
                                                  const std::string& source,
                                                  const CursorOptions& options);
std::unique_ptr<DataCursor> OpenPgCursor(const std::string& connection, const std::string& sql,
                                         const std::string& source,
                                         const CursorOptions& options);
// A cursor over a whole PostgreSQL table (name as QuotePgTableName takes it), which can ask
// the server for one column alone (DataCursor::RestrictToColumn).
std::unique_ptr<DataCursor> OpenPgTableCursor(const std::string& connection,
                                              const std::string& table, const std::string& source,
                                              const CursorOptions& options);
// Whether a server summary over a partitioned PostgreSQL table writes its statements once per
// leaf partition (the default) or over the parent alone, as before; the benchmarks compare the
// two. Process-wide.
void SetPgPartitionStatements(bool perPartition);
bool PgPartitionStatements();
// Tells `log` the text and the parameters of every statement a PostgreSQL server summary runs
// (the load's, the first values', the passes', the search for an unreadable value), for a
// look at the server's plans; an empty `log` tells none. Process-wide; set it while no
// summary runs.
using PgStatementLog =
    std::function<void(const std::string& sql, const std::vector<std::string>& params)>;
void SetPgSummaryLog(PgStatementLog log);
// DatabaseDisplayName of a PostgreSQL connection string.
std::string PgDisplayName(const std::string& connection);
// The value of an SQLite statement's column as a key of groups, by its storage class, as
// SQLite's GROUP BY compares values.
TGroupKey SqliteKey(sqlite3_stmt* stmt, int index);
// The field kind of an SQLite column, by the same rules on every way to SQLite: from its
// declared type, or for an expression from the storage class of its first value.
TFieldType SqliteColumnKind(const char* declared, int storage);

// A database name that reaches MariaDB or MySQL through Qt's QMYSQL driver:
// mysql://user:password@host:port/database or mariadb://..., with ?unix_socket=PATH for a
// local server.
bool IsMysqlUri(const std::string& database);
// A database name that names a connection the application registered with Qt
// (QSqlDatabase::addDatabase): "qtsql:" followed by the connection name.
bool IsQtConnectionName(const std::string& database);
std::string QtConnectionDatabaseName(const QString& connection);
// Why a connection of another thread would not see what the application's Qt connection named
// by `database` ("qtsql:" and its name) shows its own thread: an in-memory SQLite database, or a
// transaction open on it (SQLite and MariaDB tell; other drivers are taken as they are). Empty
// when it would. On the thread that owns the connection.
std::string QtConnectionCopyGap(const std::string& database);
// Registers a copy of that connection (QSqlDatabase::cloneDatabase) under a new name, on the
// calling thread, and returns the database name of the copy; RemoveQtConnectionCopy removes it,
// on the same thread, once nothing reads through it.
std::string CopyQtConnection(const std::string& database);
void RemoveQtConnectionCopy(const std::string& copy);
// DatabaseDisplayName of a mysql:// or mariadb:// URL (without its password) or of an
// application's Qt connection (its driver, database and connection name).
std::string QtSqlDisplayName(const std::string& database);
std::unique_ptr<DataCursor> OpenQtSqlCursor(const std::string& database, const std::string& sql,
                                            const std::string& source,
                                            const CursorOptions& options);
// A table of a Qt connection, the name quoted by the connection's own driver; the cursor reads
// one column alone when it is restricted to one.
std::unique_ptr<DataCursor> OpenQtSqlTableCursor(const std::string& database,
                                                 const std::string& table,
                                                 const std::string& source,
                                                 const CursorOptions& options);

// PostgreSQL table names may be schema-qualified (schema.table); each part is quoted.
std::string QuotePgTableName(const std::string& table);

// The statement a PostgreSQL cursor runs for a pass over `relation` (a FROM item named
// zel_rows) and its column `column` read as float8, with $1 the mean, $2 the bounds (a float8
// array of `bounds` values, when there are any) and ScaleBy as the last parameter unless it is
// 1: for a look at the server's plan.
std::string PgPassStatement(const std::string& relation, const std::string& column,
                            std::size_t bounds, double scaleBy);

// The caller's SQL text without the semicolons and white space at its end, which a
// prepared statement or a subquery refuses.
std::string WithoutTrailingSemicolons(std::string sql);
// The statement that counts the rows of a query's SQL text, the same for every database: its
// line breaks keep a trailing "-- comment" from swallowing the closing parenthesis.
std::string CountStatement(const std::string& sql);

} // namespace zel
