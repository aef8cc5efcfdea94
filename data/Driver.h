// The driver interface behind TDataSet: one forward-only cursor over a result, one record at a
// time. Each database kind implements it in its own file (SqliteDriver.cpp, PgDriver.cpp); the
// C library types never leave those files.
#pragma once

#include "data/DataSet.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QString;

namespace zel {

// The rows of a statement run on the database server: each cell as the server writes it, a
// null as nullopt.
using ServerRows = std::vector<std::vector<std::optional<std::string>>>;

// What a caller asks of a cursor beyond its data source.
struct CursorOptions {
    // The longest any one wait for a database server (PostgreSQL, MariaDB) may take; past it
    // the statement is cancelled and the read fails. Zero: no limit.
    std::chrono::milliseconds waitLimit{0};
};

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

    // --- Statements the database server computes itself (a summary whose rows never leave
    // the server). A cursor that cannot run them answers false and throws on the others.
    virtual bool ComputesOnServer() const { return false; }
    // The cursor's records as a FROM item, named zel_rows: the table, or the SQL text as a
    // subquery.
    virtual std::string ServerRelation() const { return NotOnServer(); }
    // SQL expressions over zel_rows for a column of Columns(): `value`, the float8 that
    // ReadDouble reads from it, and `decimal`, a number whose sum the server takes exactly and
    // is the exact sum of those values as read; empty where only float8 holds the values
    // exactly (float columns). False, and nothing set, for a column that holds no numbers.
    virtual bool ServerColumnSql(int column, std::string& value, std::string& decimal) const
    {
        (void)column, (void)value, (void)decimal;
        NotOnServer();
    }
    // How the server is to run a statement: as its planner likes (with parallel workers where
    // they pay), or reading the rows in the order a walk reads them (one reader, from the
    // first page).
    enum class ServerPlan { Any, InScanOrder };
    // Runs one SELECT on the cursor's own connection: in its read snapshot while one is held,
    // otherwise in a read-only transaction of its own. `params` are text values for $1, $2...
    // A cancelled or failing statement throws EDatabaseError.
    virtual ServerRows ServerSelect(const std::string& sql, const std::vector<std::string>& params,
                                    ServerPlan plan)
    {
        (void)sql, (void)params, (void)plan;
        NotOnServer();
    }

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

private:
    [[noreturn]] static std::string NotOnServer()
    {
        throw EDatabaseError("This database computes no statistics on its server");
    }
};

// True when the database name is a PostgreSQL connection: a postgresql:// or postgres:// URI,
// the scheme in any case, or a key=value connection string ("host=h dbname=d") unless a file
// of that name exists.
bool IsPostgresUri(const std::string& database);

// The database name as it may appear in a message. A PostgreSQL connection is shown as the
// URI libpq's own parser reads from it, without any password however it was written
// (user:secret@, ?password=, a percent-encoded key, password=secret among key=value pairs);
// one that does not parse is shown as a placeholder, never as written. A file path is
// returned as it is.
std::string DatabaseDisplayName(std::string database);

// Identifier quoting as SQL writes it: "name" with inner quotes doubled.
std::string QuoteIdentifier(const std::string& name);

// Cursors over a query's SQL text and over a whole table. The database name is a file path
// (SQLite, opened read-only, never created) or a postgresql:// URI.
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
// DatabaseDisplayName of a PostgreSQL connection string.
std::string PgDisplayName(const std::string& connection);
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

// Cancels the statement the server runs for every PostgreSQL connection open in this process
// at the call, and marks those connections cancelled: each of their later statements fails at
// once with an EDatabaseError, so a walk between two batches stops too. Connections opened
// afterwards are not affected. Async-signal-safe (no allocation, no lock), for a SIGINT or
// SIGTERM handler; it waits for the servers' answers to the cancel requests.
void CancelServerQueries() noexcept;

} // namespace zel
