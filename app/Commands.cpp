#include "app/Commands.h"

#include "zelstats/data/Cancel.h"
#include "zelstats/data/DataSet.h"
#include "zelstats/data/Driver.h"
#include "zelstats/data/Messages.h"
#include "zelstats/stats/ResultText.h"
#include "zelstats/stats/SourceStatistics.h"
#include "zelstats/tools/FileOutput.h"
#include "zelstats/tools/ZelTools.h"
#include "zelstats/Version.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zel::cli {

// Written as the GNU programs write their help (a "Usage:" line, "or:" lines, an option list),
// which is the form the manual page's generator turns into its SYNOPSIS and OPTIONS.
const char* const Usage = R"(Usage: zelstat fields SOURCE [OPTION]...
  or:  zelstat summary [SOURCE --field NAME] [OPTION]...
  or:  zelstat classes SOURCE --field NAME [OPTION]...
  or:  zelstat describe [SOURCE] [OPTION]...
  or:  zelstat report [SOURCE --field NAME] [OPTION]...
  or:  zelstat gui [--db PATH] [--screenshot DIR]
  or:  zelstat help | --help | -h
  or:  zelstat version | --version
Descriptive statistics of the fields of a database table or query: fields lists
the numeric fields, summary gives every statistic of one, classes its frequency
classes, describe the main statistics of several fields at once, by group if
asked; report draws every window of one field into PNG files, gui shows them.

SOURCE is [--db PATH] (--table NAME | --sql TEXT [--param NAME=VALUE]...).
Without it, summary and report work on the bundled sample database's EMPLOYEE
table and its SALARY field, describe on every numeric field of EMPLOYEE.

Options:
  --db PATH         a SQLite file, a PostgreSQL connection (a postgresql:// URI
                    or a key=value string) or a MariaDB/MySQL URL (mysql:// or
                    mariadb://user:password@host:port/database, with
                    ?unix_socket=PATH for a local server); without it, the
                    bundled sample database
  --table NAME      the table to read
  --sql TEXT        the query to read: one statement that only reads
  --param NAME=VALUE
                    the value of the parameter :NAME of the --sql text (see
                    below)
  --field NAME      the numeric field analysed (summary, classes, report)
  --all             fields: every field with its kind, not only the numeric ones
  --fields A,B,...  describe: these fields only; a name that holds a comma is
                    written in double quotes, a quote in it doubled:
                    --fields '"a,b",c' describes the fields a,b and c
  --by FIELD        describe: one row per field and value of FIELD (any kind)
  --percentiles P,P,...
                    describe: the quantiles at the probabilities P (0 to 1, such
                    as 0.05,0.5,0.95) in place of q1, median and q3, in columns
                    named 5%, 50%, 95%
  --scale X         multiply the values by X, a number written with a point, at
                    least 0.0001 away from 0
  --classes K       the number of frequency classes, 0 to 50
  --slot 0..7       classes: the class table kept in this slot
  --progress prompt|always|never
                    always draws a progress bar on standard error when it is a
                    terminal; prompt asks first when the source is large, and
                    the question is answered No; never (the default) draws none
  --json            write JSON (fields, summary, classes, describe)
  --csv             write CSV with every number in full (classes, describe)
  --png FILE        describe: draw a box plot of each field and group into FILE;
                    --png - writes it to standard output in place of the table
  --out DIR         report: the folder of the pictures, made when it is missing
                    (default report)
  --screenshot DIR  gui: save every window into DIR as it is shown
  --output FILE     write what the command prints to FILE in place of standard
                    output (fields, summary, classes, describe); - is standard
                    output
  --spool-memory BYTES
                    keep up to BYTES of the values read in memory (default
                    67108864, 64 MiB), the rest in a temporary file
  --no-spool        read the data source again for every pass instead
  --on-server       have a PostgreSQL server compute the statistics
  --timeout SECONDS
                    limit any one wait for a database server (see below)
  -h, --help        show this help and exit
  --version         show the version and exit

--output FILE and the pictures are written to a temporary file beside FILE,
renamed over it once the command has succeeded, so that a command that fails
leaves FILE as it was. Pictures and output go to a regular file, replaced whole,
or to a new name in a folder, nowhere else.

describe --png draws at most 200 boxes, one a field and group, and says which
it leaves out.

--param NAME=VALUE gives the value of the parameter :NAME of the --sql text;
repeat it for each parameter. The value is bound, never pasted into the text: as
a whole number when it is one within 64 bits, as a number when all of it reads
as one (written with a point), else as text; --param NAME:text=VALUE keeps it
text (a code such as 007). A parameter named in the text and not given, or given
and not named, is an error.

The values one load reads are kept for the passes after it, so that the data
source is read once: up to BYTES in memory, beyond them in an unnamed temporary
file in TMPDIR or /tmp, 8 bytes a value.

--on-server has a PostgreSQL server compute the statistics with SQL aggregates,
so that no record leaves it.

--timeout SECONDS limits how long any one wait for a database server
(PostgreSQL, MariaDB) may take; past it the statement is cancelled and the
command fails. Without it a dead host or a closed connection is noticed within
30 s, but a server process that is alive and frozen is waited for without end.

Exit status: 0 on success, 1 when the command fails (bad data, a database or a
write that fails), 2 for a mistake in the command line.
)";

namespace {

// --timeout: 0 (none) or a number of seconds up to a year.
double TimeoutOption(const Options& options)
{
    if (!options.Has("--timeout"))
        return 0.0;
    const double seconds = ParseNumber(options.Get("--timeout"), "--timeout");
    if (seconds < 0.0 || seconds > 366.0 * 24 * 3600)
        throw UsageError("--timeout takes a number of seconds from 0 (no limit) to a year, not '"
                         + OneLine(options.Get("--timeout"), 80) + "'");
    return seconds;
}

// An error message was shown: the command fails once it is done.
bool errorShown = false;

// Standard output, checked: a write that fails (a full disk, a closed pipe) is an error that
// names it, never a success.
void CheckOutput()
{
    std::cout.flush();
    if (!std::cout || std::ferror(stdout) != 0)
        throw std::runtime_error(std::string("cannot write to standard output: ")
                                 + std::strerror(errno != 0 ? errno : EIO));
}

// The query's parameters from --param, each with the type ParseParam reads.
void SetParams(TQuery& query, const Options& options)
{
    for (const std::string& option : options.params) {
        const ParamOption param = ParseParam(option);
        switch (param.kind) {
        case ParamOption::Kind::Integer:
            query.SetParam(param.name, QVariant(static_cast<qlonglong>(param.integer)));
            break;
        case ParamOption::Kind::Real: query.SetParam(param.name, QVariant(param.real)); break;
        case ParamOption::Kind::Text:
            query.SetParam(param.name, QVariant(QString::fromStdString(param.text)));
            break;
        }
    }
}

// The SQL text of --sql as the query's list of lines.
std::vector<std::string> SqlLines(const std::string& sql)
{
    std::vector<std::string> lines;
    std::istringstream text(sql);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

StatisticsKinds PlainKinds()
{
    return {[] { return std::make_unique<TQueryStatistics>(); },
            [] { return std::make_unique<TTableStatistics>(); }};
}

// A text progress bar on standard error for `--progress always`, when it is a terminal. A
// walk that completes ends its bar at 100 % and a line break; one that fails ends the line.
class TextProgress : public TWalkObserver {
public:
    void WalkBegins(const std::string&, bool) override {}

    void WalkProgress(TWalkKind, const std::string& message, double fraction) override
    {
        message_ = message;
        Draw(static_cast<int>(std::trunc(fraction * 100.0)));
    }

    void WalkEnds() noexcept override
    {
        if (message_.empty())
            return;
        if (std::uncaught_exceptions() == 0)
            Draw(100);
        std::fputc('\n', stderr);
        message_.clear();
    }

    void Idle() noexcept override {}

private:
    void Draw(int percent)
    {
        const int width = 30;
        const int filled = std::clamp(percent, 0, 100) * width / 100;
        std::fprintf(stderr, "\r%-40s [%s%s] %3d%%", message_.c_str(),
                     std::string(filled, '#').c_str(), std::string(width - filled, ' ').c_str(),
                     std::clamp(percent, 0, 100));
        std::fflush(stderr);
    }

    std::string message_;
};

TextProgress textProgress;

// Command-line walks report to the text bar, or to nobody: no dialog, no cursor.
void UseConsoleProgress(TStatistics& component, const Options& options)
{
    const bool bar = options.Get("--progress") == "always" && isatty(STDERR_FILENO);
    component.SetWalkObserver(bar ? &textProgress : nullptr);
}

std::string ClassesJson(TStatistics& c)
{
    std::string out = "[";
    for (int i = 1; i <= c.FreqClasses(); ++i) {
        out += std::string(i > 1 ? ",\n    " : "\n    ") + "{\"start\": "
               + JsonNumber(c.GetdsClassStart(i)) + ", \"end\": " + JsonNumber(c.GetdsClassEnd(i))
               + ", \"count\": " + std::to_string(c.GetdsClassCount(i))
               + ", \"percent\": " + JsonNumber(c.GetdsClassPercent(i))
               + ", \"cumPercent\": " + JsonNumber(c.GetdsClassCumPercent(i)) + "}";
    }
    return out + (c.FreqClasses() > 0 ? "\n  ]" : "]");
}

// A field's kind as `fields --all` names it.
const char* KindName(TFieldType type)
{
    static const char* const names[] = {"unknown",  "text",    "smallint", "integer", "word",
                                        "largeint", "float",   "currency", "decimal", "date",
                                        "datetime", "boolean", "blob"};
    const auto i = static_cast<std::size_t>(type);
    return i < std::size(names) ? names[i] : "unknown";
}

// Every field of the source with its kind, numeric or not: the text fields are what --by
// groups by.
void PrintAllFields(const TDataSet& data, bool json)
{
    const auto& fields = data.Fields();
    // Widths in characters, not bytes, so that names in any script line up.
    auto chars = [](const std::string& text) {
        return static_cast<std::size_t>(
            std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    std::size_t width = 0;
    for (const auto& field : fields)
        width = std::max(width, chars(OneLine(field->FieldName(), std::string::npos)));
    if (json)
        std::cout << "[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string kind = KindName(fields[i]->DataType());
        if (json) {
            std::cout << (i ? ",\n  " : "\n  ") << "{\"name\": "
                      << JsonString(fields[i]->FieldName()) << ", \"kind\": " << JsonString(kind)
                      << "}";
            continue;
        }
        const std::string name = OneLine(fields[i]->FieldName(), std::string::npos);
        std::cout << name << std::string(width - chars(name) + 2, ' ') << kind << "\n";
    }
    if (json)
        std::cout << (fields.empty() ? "]\n" : "\n]\n");
}

int Fields(const Options& options)
{
    auto component = MakeStatistics(options, false, false, PlainKinds());
    if (options.Has("--all")) {
        PrintAllFields(component->DataSet(), options.Has("--json"));
        return 0;
    }
    const auto& names = component->GetNumericFields();
    if (options.Has("--json")) {
        std::cout << "[";
        for (std::size_t i = 0; i < names.size(); ++i)
            std::cout << (i ? ", " : "") << JsonString(names[i]);
        std::cout << "]\n";
    } else {
        for (const auto& name : names)
            std::cout << OneLine(name, std::string::npos) << "\n";
    }
    return 0;
}

void PrintSummaryJson(TStatistics& c)
{
    const std::string sign = c.GetdsSkewSign();
    // The count is the number of values read; with fewer than two the component does not
    // load, but what one value defines (its total, mean, extremes and median) is still given.
    const std::int64_t n = c.ValuesRead();
    const bool several = n >= 2;
    const double mean = several ? c.GetdsMean() : n == 1 ? c.ValuesTotal() : Undefined;
    std::cout << "{\n"
              << "  \"source\": " << JsonString(c.SourceText()) << ",\n"
              << "  \"field\": " << JsonString(c.StatFieldName()) << ",\n"
              << "  \"count\": " << n << ",\n"
              << "  \"total\": " << JsonNumber(c.ValuesTotal()) << ",\n"
              << "  \"mean\": " << JsonNumber(mean) << ",\n"
              << "  \"minimum\": " << JsonNumber(c.Minimum()) << ",\n"
              << "  \"maximum\": " << JsonNumber(c.Maximum()) << ",\n"
              << "  \"range\": " << JsonNumber(several ? c.GetdsRange() : Undefined) << ",\n"
              << "  \"median\": " << JsonNumber(c.GetdsMedian()) << ",\n"
              << "  \"medianCount\": " << std::min<std::int64_t>(n, MaxStoredValues) << ",\n"
              << "  \"mode\": " << JsonNumber(several ? c.GetdsMode() : Undefined) << ",\n"
              << "  \"modeClassCount\": " << c.GetdsModeClass() << ",\n"
              << "  \"variance\": " << JsonNumber(c.GetdsVariance()) << ",\n"
              << "  \"stdDev\": " << JsonNumber(c.GetdsStdDev()) << ",\n"
              << "  \"coeffVariation\": " << JsonNumber(c.GetdsCoeffVariation()) << ",\n"
              << "  \"mu3\": " << JsonNumber(c.GetdsMu3()) << ",\n"
              << "  \"mu4\": " << JsonNumber(c.GetdsMu4()) << ",\n"
              << "  \"skew\": " << JsonNumber(c.GetdsSkew()) << ",\n"
              << "  \"skewSign\": " << (sign.empty() ? "null" : JsonString(sign)) << ",\n"
              << "  \"kurtosis\": " << JsonNumber(c.GetdsKurtosis()) << ",\n"
              << "  \"freqClasses\": " << c.FreqClasses() << ",\n"
              << "  \"classes\": " << ClassesJson(c) << "\n"
              << "}\n";
}

int Summary(const Options& options)
{
    auto component = MakeStatistics(options, true, true, PlainKinds());
    TStatistics& c = *component;
    UseConsoleProgress(c, options);
    const TDataSet::TSnapshot snapshot(c.DataSet());
    c.Summarize();
    if (options.Has("--json")) {
        PrintSummaryJson(c);
        return 0;
    }
    for (const auto& line : SummaryLines(c))
        std::cout << OneLine(line.text, std::string::npos) << "\n";
    return 0;
}

// The classes for machines: the grid's headings, every number as the shortest text that reads
// back to the same double, nothing rounded.
void PrintClassesCsv(const TStatistics& c)
{
    const auto headings = ClassGridHeadings();
    for (std::size_t i = 0; i < headings.size(); ++i)
        std::cout << (i ? "," : "") << CsvField(headings[i]);
    std::cout << "\n";
    for (int i = 1; i <= c.FreqClasses(); ++i) {
        std::cout << i << "," << CsvNumber(c.GetdsClassStart(i)) << ","
                  << CsvNumber(c.GetdsClassEnd(i)) << "," << c.GetdsClassCount(i) << ","
                  << CsvNumber(c.GetdsClassPercent(i)) << ","
                  << CsvNumber(c.GetdsClassCumPercent(i)) << "\n";
    }
}

int Classes(const Options& options)
{
    if (options.Has("--json") && options.Has("--csv"))
        throw UsageError("give at most one of --json and --csv");
    const int slot = options.Has("--slot")
                         ? static_cast<int>(ParseInteger(options.Get("--slot"), "--slot", 0, 7))
                         : -1;
    auto component = MakeStatistics(options, true, false, PlainKinds());
    TStatistics& c = *component;
    UseConsoleProgress(c, options);
    const TDataSet::TSnapshot snapshot(c.DataSet());
    c.Summarize();
    if (slot >= 0)
        c.SetClassDataFromCache(slot);
    if (options.Has("--json")) {
        std::cout << "{\n  \"freqClasses\": " << c.FreqClasses() << ",\n  \"classes\": "
                  << ClassesJson(c) << "\n}\n";
        return 0;
    }
    if (options.Has("--csv")) {
        PrintClassesCsv(c);
        return 0;
    }
    auto print = [](const std::array<std::string, 6>& cells) {
        char cell[64];
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::snprintf(cell, sizeof cell, i == 0 ? "%-6s" : "%14s", cells[i].c_str());
            std::cout << cell;
        }
        std::cout << "\n";
    };
    print(ClassGridHeadings());
    for (int i = 1; i <= c.FreqClasses(); ++i)
        print(ClassGridRow(c, i));
    return 0;
}

// The names of --fields, separated by commas. A name in double quotes may hold commas, with
// "" inside the quotes standing for one quote: '"a,b",c' is the fields a,b and c.
std::vector<std::string> SplitFields(const std::string& list)
{
    const auto bad = [&list](const std::string& why) {
        return UsageError("--fields takes field names separated by commas (" + why + "), not '"
                          + OneLine(list, 80) + "'");
    };
    std::vector<std::string> names;
    for (std::size_t i = 0;; ++i) { // i is at the start of a name
        std::string name;
        if (i < list.size() && list[i] == '"') {
            for (++i;; ++i) {
                if (i >= list.size())
                    throw bad("a quote is never closed");
                if (list[i] == '"' && (i + 1 >= list.size() || list[i + 1] != '"'))
                    break;
                name += list[i];
                i += list[i] == '"' ? 1 : 0;
            }
            if (++i < list.size() && list[i] != ',')
                throw bad("a quoted name ends at its closing quote");
        } else {
            const std::size_t comma = std::min(list.find(',', i), list.size());
            name = list.substr(i, comma - i);
            i = comma;
        }
        if (name.empty())
            throw bad("a name is empty");
        names.push_back(std::move(name));
        if (i >= list.size())
            return names;
    }
}

// A percentile's column name: the percentage to 15 significant digits and "%", so 0.05 is
// "5%", 0.125 is "12.5%" and 1 is "100%".
std::string PercentName(double p)
{
    char text[32];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, p * 100.0, std::chars_format::general, 15);
    return (error == std::errc() ? std::string(text, end) : std::string("?")) + "%";
}

// The probabilities of --percentiles: numbers in 0..1 written with a '.', separated by commas,
// no two alike nor named alike.
std::vector<double> PercentilesOption(const Options& options)
{
    std::vector<double> ps;
    std::set<std::string> names;
    const std::string list = options.Get("--percentiles");
    for (std::size_t i = 0; i <= list.size();) {
        const std::size_t comma = std::min(list.find(',', i), list.size());
        const std::string item = list.substr(i, comma - i);
        double p = 0;
        const auto [stop, error] = std::from_chars(item.data(), item.data() + item.size(), p);
        if (item.empty() || error != std::errc() || stop != item.data() + item.size() || !(p >= 0)
            || p > 1)
            throw UsageError("--percentiles takes numbers from 0 to 1 separated by commas, such "
                             "as 0.05,0.5,0.95, not '" + OneLine(item, 80) + "'");
        if (!names.insert(PercentName(p + 0.0)).second)
            throw UsageError("--percentiles gives " + PercentName(p) + " twice");
        ps.push_back(p + 0.0); // -0 is 0
        i = comma + 1;
    }
    return ps;
}

// The describe table's columns after the field (and the group): the percentiles asked for,
// or else the quartiles, stand between the minimum and the maximum.
std::vector<std::string> DescribeColumns(const std::vector<double>& percentiles)
{
    std::vector<std::string> names{"count", "nulls", "mean", "stdDev", "minimum"};
    if (percentiles.empty())
        names.insert(names.end(), {"q1", "median", "q3"});
    for (const double p : percentiles)
        names.push_back(PercentName(p));
    names.insert(names.end(), {"maximum", "skew", "skewSign", "kurtosis"});
    return names;
}

// The statistics of a row in the order of its columns, skewSign excepted (it follows skew,
// the last number but one).
std::vector<double> DescribeNumbers(const TDescribeRow& r)
{
    std::vector<double> numbers{double(r.count), double(r.nulls), r.mean, r.stdDev, r.minimum};
    if (r.percentiles.empty())
        numbers.insert(numbers.end(), {r.q1, r.median, r.q3});
    numbers.insert(numbers.end(), r.percentiles.begin(), r.percentiles.end());
    numbers.insert(numbers.end(), {r.maximum, r.skew, r.kurtosis});
    return numbers;
}

std::string SkewSignJson(const TDescribeRow& r)
{
    return r.skewSign.empty() ? "null" : JsonString(r.skewSign);
}

void PrintDescribeJson(const std::vector<TDescribeRow>& rows, bool grouped,
                       const std::vector<std::string>& columns)
{
    std::cout << "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TDescribeRow& r = rows[i];
        std::cout << (i ? ",\n  " : "\n  ") << "{\"field\": " << JsonString(r.field);
        if (grouped)
            std::cout << ", \"group\": " << (r.group ? JsonString(*r.group) : "null");
        std::cout << ", \"count\": " << r.count << ", \"nulls\": " << r.nulls;
        const auto numbers = DescribeNumbers(r);
        for (std::size_t k = 2, c = 2; k < numbers.size(); ++k, ++c) {
            std::cout << ", " << JsonString(columns[c]) << ": " << JsonNumber(numbers[k]);
            if (k + 2 == numbers.size()) {
                std::cout << ", \"skewSign\": " << SkewSignJson(r);
                ++c;
            }
        }
        std::cout << "}";
    }
    std::cout << (rows.empty() ? "]\n" : "\n]\n");
}

void PrintDescribeCsv(const std::vector<TDescribeRow>& rows, bool grouped,
                      const std::vector<std::string>& columns)
{
    std::cout << "field" << (grouped ? ",group" : "");
    for (const std::string& column : columns)
        std::cout << "," << CsvField(column);
    std::cout << "\n";
    for (const TDescribeRow& r : rows) {
        std::cout << CsvField(r.field);
        if (grouped)
            std::cout << "," << (r.group ? CsvField(*r.group) : "");
        const auto numbers = DescribeNumbers(r);
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            std::cout << "," << CsvNumber(numbers[i]);
            if (i + 2 == numbers.size())
                std::cout << "," << r.skewSign;
        }
        std::cout << "\n";
    }
}

// The group keys of the rows as the text table shows them: the written key, cut to 40
// characters with "…" only where no other key is shown alike, a trailing space written \x20
// (the table pads with spaces), and NULL as \N, which no written key can be (their
// backslashes are doubled or start \x).
std::vector<std::string> ShownGroups(const std::vector<TDescribeRow>& rows)
{
    constexpr std::size_t limit = 40;
    auto chars = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    };
    std::vector<std::string> shown, cut;
    for (const TDescribeRow& r : rows) {
        std::string key = r.group ? *r.group : "\\N";
        if (r.group && !key.empty() && key.back() == ' ')
            key.replace(key.size() - 1, 1, "\\x20");
        std::string shortened = key;
        if (r.group && static_cast<std::size_t>(chars(key)) > limit) {
            std::size_t end = 0; // past the first limit - 1 characters
            for (std::size_t n = 0; n < limit - 1; ++n) {
                ++end;
                while (end < key.size() && (key[end] & 0xC0) == 0x80)
                    ++end;
            }
            shortened = key.substr(0, end) + "…";
        }
        shown.push_back(std::move(key));
        cut.push_back(std::move(shortened));
    }
    // A shortened key stands only where it stands for one key alone.
    std::map<std::string, std::set<std::string>> meanings;
    for (std::size_t i = 0; i < rows.size(); ++i)
        meanings[cut[i]].insert(shown[i]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (meanings[cut[i]].size() == 1)
            shown[i] = cut[i];
    }
    return shown;
}

// An aligned table: names on the left, numbers on the right, "undefined" where a statistic
// has no value.
void PrintDescribeText(const std::vector<TDescribeRow>& rows, bool grouped,
                       const std::vector<std::string>& columns)
{
    std::vector<std::vector<std::string>> table;
    std::vector<std::string> heading{"field"};
    if (grouped)
        heading.push_back("group");
    heading.insert(heading.end(), columns.begin(), columns.end());
    table.push_back(heading);
    const std::vector<std::string> groups =
        grouped ? ShownGroups(rows) : std::vector<std::string>();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TDescribeRow& r = rows[i];
        std::vector<std::string> line{OneLine(r.field, 40)};
        if (grouped)
            line.push_back(groups[i]);
        line.push_back(std::to_string(r.count));
        line.push_back(std::to_string(r.nulls));
        const auto numbers = DescribeNumbers(r);
        for (std::size_t i = 2; i < numbers.size(); ++i) {
            line.push_back(ShortNumber(numbers[i]));
            if (i + 2 == numbers.size())
                line.push_back(r.skewSign.empty() ? "undefined" : r.skewSign);
        }
        table.push_back(std::move(line));
    }
    // Widths in characters, not bytes, so that names in any script line up.
    auto width = [](const std::string& text) {
        return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    };
    std::vector<std::ptrdiff_t> widths(heading.size(), 0);
    for (const auto& line : table)
        for (std::size_t c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], width(line[c]));
    const std::size_t names = grouped ? 2 : 1;
    for (const auto& line : table) {
        std::string out;
        for (std::size_t c = 0; c < line.size(); ++c) {
            const std::string pad(widths[c] - width(line[c]), ' ');
            out += (c ? "  " : "") + (c < names ? line[c] + pad : pad + line[c]);
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        std::cout << out << "\n";
    }
}

} // namespace

std::string SampleDatabase()
{
    // Installed beside the program first (the window part lives a folder deeper, in
    // libexec/zelstat), then the build tree's.
    std::error_code error;
    const std::filesystem::path exe =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    std::vector<std::filesystem::path> candidates{exe / "../share/zelstats/sample.db",
                                                  exe / "../../share/zelstats/sample.db",
                                                  exe / "../examples/sample.db"};
#ifdef ZELSTATS_SAMPLE_DB
    candidates.emplace_back(ZELSTATS_SAMPLE_DB);
#endif
    for (const auto& path : candidates) {
        if (std::filesystem::exists(path, error))
            return std::filesystem::weakly_canonical(path, error).string();
    }
    throw std::runtime_error("the bundled sample database was not found; give --db PATH");
}

namespace {

double ScaleOption(const Options& options)
{
    if (!options.Has("--scale"))
        return 1.0;
    const double scale = ParseNumber(options.Get("--scale"), "--scale");
    if (std::fabs(scale) < 0.0001)
        throw UsageError("--scale must be at least 0.0001 away from 0, not '"
                         + OneLine(options.Get("--scale"), 80) + "'");
    return scale;
}

std::size_t SpoolMemoryOption(const Options& options)
{
    if (options.Has("--spool-memory") && options.Has("--no-spool"))
        throw UsageError("give at most one of --spool-memory and --no-spool");
    if (!options.Has("--spool-memory"))
        return TSpool::DefaultMemory;
    return static_cast<std::size_t>(ParseInteger(options.Get("--spool-memory"), "--spool-memory",
                                                 0, std::numeric_limits<long>::max()));
}

TBoolPlus ProgressOption(const Options& options)
{
    const std::string progress = options.Get("--progress", "never");
    if (progress != "prompt" && progress != "always" && progress != "never")
        throw UsageError("--progress takes prompt, always or never, not '" + OneLine(progress, 80)
                         + "'");
    return progress == "prompt"   ? TBoolPlus::Prompt
           : progress == "always" ? TBoolPlus::Always
                                  : TBoolPlus::Never;
}

// A query for --sql, a table for --table or for the sample, on `db`.
std::unique_ptr<TStatistics> NewStatistics(const Options& options, const StatisticsKinds& kinds,
                                           const std::string& db, bool useSample)
{
    if (options.Has("--sql")) {
        std::unique_ptr<TQueryStatistics> query = kinds.query();
        query->SetName("zelstatQuery");
        query->SetDatabaseName(db);
        query->SetSQL(SqlLines(options.Get("--sql")));
        SetParams(*query, options);
        return query;
    }
    std::unique_ptr<TTableStatistics> table = kinds.table();
    table->SetName("zelstatTable");
    table->SetDatabaseName(db);
    table->SetTableName(useSample ? "EMPLOYEE" : options.Get("--table"));
    return table;
}

// The analysed field must be a numeric field of the open dataset.
void CheckStatField(TStatistics& component)
{
    const TDataSet& data = component.DataSet();
    const TField* field = data.FindField(component.StatFieldName());
    if (field == nullptr)
        throw std::runtime_error("Field '" + component.StatFieldName() + "' not found in "
                                 + data.SourceDescription());
    if (!NumericField(field))
        throw std::runtime_error("Field '" + component.StatFieldName() + "' of "
                                 + data.SourceDescription() + " is not a numeric field");
}

} // namespace

std::unique_ptr<TStatistics> MakeStatistics(const Options& options, bool needField,
                                            bool sampleDefault, const StatisticsKinds& kinds)
{
    const bool useSample = sampleDefault && !options.Has("--table") && !options.Has("--sql")
                           && !options.Has("--field");
    if (options.Has("--table") == options.Has("--sql") && !useSample)
        throw UsageError("give exactly one of --table NAME and --sql TEXT");
    if (needField && !options.Has("--field") && !useSample)
        throw UsageError("--field NAME is required");
    const double scale = ScaleOption(options);
    const std::size_t spoolMemory = SpoolMemoryOption(options);
    const TBoolPlus progress = ProgressOption(options);
    const std::string db = options.Has("--db") ? options.Get("--db") : SampleDatabase();
    if (options.Has("--on-server") && !IsPostgresUri(db))
        throw UsageError("--on-server needs a PostgreSQL --db: only there does the server "
                         "compute the statistics; zelstat reads any other database itself");

    std::unique_ptr<TStatistics> component = NewStatistics(options, kinds, db, useSample);
    component->SetStatFieldName(useSample ? "SALARY" : options.Get("--field"));
    component->SetComputeOnServer(options.Has("--on-server"));
    component->SetdsScaleFactor(scale);
    if (options.Has("--classes"))
        component->SetdsFreqClasses(
            static_cast<std::uint16_t>(ParseInteger(options.Get("--classes"), "--classes", 0, 50)));
    component->SetUseSpool(!options.Has("--no-spool"));
    component->SetSpoolMemory(spoolMemory);
    component->SetShowCalcProgress(progress);
    TDataSet& data = component->DataSet();
    data.SetWaitLimit(TimeoutOption(options));
    data.Open();
    if (!data.Active())
        throw std::runtime_error("nothing to open: the table name or SQL text is empty");
    if (needField || useSample)
        CheckStatField(*component);
    return component;
}

namespace {
void EndIfSignalled();

// A message the windows break into lines, as one line: each line break, with the blanks
// around it, becomes one space.
std::string JoinLines(const std::string& text)
{
    std::string joined;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t breakAt = text.find_first_of("\r\n", i);
        if (breakAt == std::string::npos) {
            joined += text.substr(i);
            break;
        }
        joined += text.substr(i, breakAt - i);
        while (!joined.empty() && joined.back() == ' ')
            joined.pop_back();
        i = std::min(text.find_first_not_of("\r\n ", breakAt), text.size());
        if (!joined.empty() && i < text.size())
            joined += ' ';
    }
    return joined;
}

} // namespace

void InstallConsoleAnswers()
{
    SetMessageHandler([](const MessageRequest& request) {
        EndIfSignalled();
        static const char* const kinds[] = {"warning", "error", "information", "question"};
        std::cerr << "zelstat: " << kinds[static_cast<int>(request.type)] << ": "
                  << OneLine(JoinLines(request.text))
                  << (request.buttons & mbYes ? " [answered No]" : "") << "\n";
        if (request.type == TMsgDlgType::mtError)
            errorShown = true;
        return (request.buttons & mbYes) ? TModalResult::mrNo : TModalResult::mrOk;
    });
}

namespace {

// The dataset describe reads: a query for --sql, a table for --table or for the sample.
std::unique_ptr<TDataSet> DescribeSource(const Options& options, bool useSample)
{
    const std::string db = options.Has("--db") ? options.Get("--db") : SampleDatabase();
    if (options.Has("--sql")) {
        auto query = std::make_unique<TQuery>();
        query->SetDatabaseName(db);
        query->SetSQL(SqlLines(options.Get("--sql")));
        SetParams(*query, options);
        return query;
    }
    auto table = std::make_unique<TTable>();
    table->SetDatabaseName(db);
    table->SetTableName(useSample ? "EMPLOYEE" : options.Get("--table"));
    return table;
}

// The first MaxBoxPlots rows drawn through `picture`; standard error says which rows it
// leaves out, so that a grouping with thousands of groups makes a picture of bounded size.
void DrawBoxPlots(const std::vector<TDescribeRow>& rows, const std::string& path,
                  const DescribePicture& picture)
{
    if (rows.size() <= MaxBoxPlots) {
        picture(rows, path);
        return;
    }
    const TDescribeRow& first = rows[MaxBoxPlots];
    std::cerr << "zelstat: warning: the box plot draws the first " << MaxBoxPlots << " of "
              << rows.size() << " boxes and leaves out the " << rows.size() - MaxBoxPlots
              << " after them, from field " << OneLine(first.field, 80) << ", group "
              << (first.group ? "'" + OneLine(*first.group, 80) + "'" : std::string("NULL"))
              << " on\n";
    picture({rows.begin(), rows.begin() + MaxBoxPlots}, path);
}

} // namespace

int DescribeFields(const Options& options, const DescribePicture& picture)
{
    if (options.Has("--json") && options.Has("--csv"))
        throw UsageError("give at most one of --json and --csv");
    const bool useSample = !options.Has("--table") && !options.Has("--sql") && !options.Has("--db");
    if (options.Has("--table") == options.Has("--sql") && !useSample)
        throw UsageError("give exactly one of --table NAME and --sql TEXT");
    const TBoolPlus progress = ProgressOption(options);
    if (options.Has("--png") && options.Get("--png").empty())
        throw UsageError("--png needs a file name, or - for standard output");
    // The picture on standard output is all that goes there.
    const bool pictureOnly = options.Get("--png") == "-";
    if (pictureOnly && (options.Has("--json") || options.Has("--csv")))
        throw UsageError("--png - writes the picture to standard output, where --json and --csv "
                         "would write too: give a file name to --png");
    if (pictureOnly && isatty(STDOUT_FILENO))
        throw std::runtime_error("--png - writes a picture to standard output, which is a "
                                 "terminal: send it to a file or a program instead");
    if (options.Has("--by") && options.Get("--by").empty())
        throw UsageError("--by needs a field name");
    TDescribeRequest request;
    if (options.Has("--fields"))
        request.fields = SplitFields(options.Get("--fields"));
    request.by = options.Get("--by");
    if (options.Has("--percentiles"))
        request.percentiles = PercentilesOption(options);

    const std::unique_ptr<TDataSet> dataset = DescribeSource(options, useSample);
    dataset->SetWaitLimit(TimeoutOption(options));
    const TDataSet::TSnapshot snapshot(*dataset);
    dataset->Open();
    if (!dataset->Active())
        throw std::runtime_error("nothing to open: the table name or SQL text is empty");
    // As summary does: a large source asks whether to show progress (on the command line the
    // question is answered No), and the bar is drawn only on a terminal.
    const bool shown = progress == TBoolPlus::Always || ProgressAccepted(progress, *dataset);
    request.showProgress = shown;
    request.observer = shown && isatty(STDERR_FILENO) ? &textProgress : nullptr;
    const std::vector<TDescribeRow> rows = Describe(*dataset, request);

    // The picture first: when it cannot be written, nothing is printed.
    if (options.Has("--png"))
        DrawBoxPlots(rows, options.Get("--png"), picture);
    const bool grouped = !request.by.empty();
    if (pictureOnly)
        return 0;
    const std::vector<std::string> columns = DescribeColumns(request.percentiles);
    if (options.Has("--json"))
        PrintDescribeJson(rows, grouped, columns);
    else if (options.Has("--csv"))
        PrintDescribeCsv(rows, grouped, columns);
    else
        PrintDescribeText(rows, grouped, columns);
    return 0;
}

namespace {

// Ctrl-C and SIGTERM end the program as they would, but first ask the database servers to stop
// the statements they run for it, which they would otherwise finish for nobody. The handler
// only notes the signal and wakes a thread through a pipe (both async-signal-safe); that
// thread cancels, which may wait on the network, and then ends the program by the signal.
std::atomic<int> gSignal{0};
int gWakePipe[2] = {-1, -1};
// How long the servers get to take the cancel requests before the program ends anyway.
constexpr std::chrono::seconds kCancelTimeout{5};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void WakeCanceller(int signal)
{
    const int saved = errno;
    gSignal.store(signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(gWakePipe[1], &byte, 1);
    errno = saved;
}

void CancelThenEnd()
{
    char byte = 0;
    while (read(gWakePipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    CancelAllStatements(kCancelTimeout);
    // The handler was reset to the default when it ran.
    std::raise(gSignal.load());
}

// A cancelled statement fails the command on the main thread while the cancelling thread
// still works: nothing of that failure is reported, and the program ends by the signal.
void EndIfSignalled()
{
    if (gSignal.load() == 0)
        return;
    for (;;)
        pause();
}

} // namespace

void CancelStatementsOnSignals()
{
    if (gWakePipe[0] >= 0 || pipe(gWakePipe) != 0)
        return;
    try {
        std::thread(CancelThenEnd).detach();
    } catch (const std::system_error&) {
        return; // no thread to cancel from: the signals end the program at once
    }
    struct sigaction action {};
    action.sa_handler = WakeCanceller;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

namespace {

// What the command prints is kept, and written whole once the command has succeeded: as FILE
// with --output FILE, else to standard output. A command that fails part way (a server gone
// in the middle of a summary) prints none of its results and leaves FILE as it was, so that a
// program reading them never takes half of them for the whole.
class HeldOutput {
public:
    explicit HeldOutput(const Options& options) : path_(OutputPath(options))
    {
        if (!path_.empty()) {
            // A folder or a device is refused before the work, not after it, and so is a
            // slip that would replace the database read or the picture drawn.
            CheckFileTarget(path_, What);
            for (const char* other : {"--db", "--png"}) {
                if (options.Has(other) && SameFile(path_, options.Get(other)))
                    throw std::runtime_error("Cannot write the " + std::string(What) + " "
                                             + path_ + ": it is the file of " + other);
            }
        }
        standardOutput_ = std::cout.rdbuf(text_.rdbuf());
    }
    ~HeldOutput() { Restore(); }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    void Write()
    {
        Restore();
        if (path_.empty()) {
            std::cout << text_.view();
            CheckOutput();
        } else {
            WriteFileWhole(path_, text_.view(), What);
        }
    }

private:
    static constexpr const char* What = "output file";

    static std::string OutputPath(const Options& options)
    {
        if (!options.Has("--output") || options.Get("--output") == "-")
            return {};
        const std::string path = options.Get("--output");
        if (path.empty())
            throw UsageError("--output needs a file name, or - for standard output");
        if (path.starts_with("--"))
            throw UsageError("--output needs a file name, not the option " + OneLine(path, 80)
                             + " (write ./" + OneLine(path, 80) + " for a file of that name)");
        if (options.Get("--png") == "-")
            throw UsageError("--png - writes the picture to standard output and prints nothing "
                             "else, so --output would stay empty: give --png a file name");
        return path;
    }

    // Whether the names lead to one file, existing or not.
    static bool SameFile(const std::string& a, const std::string& b)
    {
        std::error_code error;
        return std::filesystem::weakly_canonical(a, error)
               == std::filesystem::weakly_canonical(b, error);
    }

    void Restore()
    {
        if (standardOutput_ != nullptr)
            std::cout.rdbuf(standardOutput_);
        standardOutput_ = nullptr;
    }

    std::string path_;
    std::ostringstream text_;
    std::streambuf* standardOutput_ = nullptr;
};

int Run(int argc, char** argv, const Options& options, const WindowCommands& windows)
{
    if (options.command == "help") {
        std::cout << Usage;
        return 0;
    }
    if (options.command == "version") {
        std::cout << "zelstat " << ZELSTATS_VERSION_STRING << "\n";
        return 0;
    }
    if (options.command == "report" && options.Has("--out") && options.Get("--out").empty())
        throw UsageError("--out needs a folder name");
    if (options.command == "gui" || options.command == "report"
        || (options.command == "describe" && options.Has("--png")))
        return windows(argc, argv, options);
    InstallConsoleAnswers();
    CancelStatementsOnSignals();
    if (options.command == "describe")
        return DescribeFields(options, {});
    if (options.command == "fields")
        return Fields(options);
    if (options.command == "summary")
        return Summary(options);
    return Classes(options);
}

} // namespace

int RunZelstat(int argc, char** argv, const WindowCommands& windows)
{
    // A closed pipe on standard output is a failed write, reported as any other, rather than
    // a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int status = 0;
    try {
        const Options options = Parse(argc, argv);
        HeldOutput results(options);
        status = Run(argc, argv, options, windows);
        CheckOutput();
        // What the component showed as an error was printed when it was shown.
        if (errorShown && status == 0)
            status = 1;
        if (status == 0)
            results.Write();
    } catch (const UsageError& e) {
        std::cerr << "zelstat: " << OneLine(e.what()) << "\nrun 'zelstat help' for usage\n";
        return 2;
    } catch (const std::exception& e) {
        EndIfSignalled();
        std::cerr << "zelstat: " << OneLine(e.what()) << "\n";
        return 1;
    }
    if (std::fclose(stdout) != 0) {
        std::cerr << "zelstat: cannot write to standard output: " << std::strerror(errno) << "\n";
        return 1;
    }
    return status;
}

} // namespace zel::cli
