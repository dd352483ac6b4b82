/*
 * Collects what a test expects of an output file and, when a folder for kept outputs is named,
 * stores a copy of the file there with a JSON record of those expectations. The expectation
 * methods only gather data and return a reference, so calls can be chained; nothing is compared
 * here. Each keep_for_second_readers overload turns its expectation into a JSON object marked with
 * a "kind" and passes it to keep(), which names the files after the running test, copies them and
 * writes the record.
 */
#include "support/second_readers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/test_support.h"
#include "xlsx/paths.h"

namespace testsupport {

SheetExpectation& SheetExpectation::has(const std::string& line) {
    // Repeated lines are kept, since the number of times a line is asked for is part of the
    // expectation.
    has_.push_back(line);
    return *this;
}

SheetExpectation& SheetExpectation::only(const std::string& kind) {
    only_.push_back(kind);
    return *this;
}

SheetExpectation& SheetExpectation::count(const std::string& kind, int n) {
    // One number is held per kind: a second call for the same kind replaces the first.
    count_[kind] = n;
    return *this;
}

SheetExpectation& SheetExpectation::at_least(const std::string& kind, int n) {
    at_least_[kind] = n;
    return *this;
}

WorkbookExpectation& WorkbookExpectation::sheets(std::vector<std::string> titles) {
    titles_ = std::move(titles);
    return *this;
}

SheetExpectation& WorkbookExpectation::sheet(const std::string& title) {
    for (auto& [t, s] : sheets_) {
        if (t == title) return s;
    }
    // Sheets stay in the order they were first asked for. Adding one can move the vector's
    // elements, so a reference from an earlier call must not be used after a new title is added.
    return sheets_.emplace_back(title, SheetExpectation{}).second;
}

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QJsonArray strings(const std::vector<std::string>& v) {
    QJsonArray a;
    for (const auto& s : v) a.append(q(s));
    return a;
}

QJsonObject numbers(const std::map<std::string, int>& m) {
    QJsonObject o;
    for (const auto& [k, n] : m) o.insert(q(k), n);
    return o;
}

// "Suite.Test" of the running test, in characters every file system takes.
std::string test_name() {
    // Null when no test is running, hence the fallback name.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
    for (char& c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        // Works byte by byte: "Suite/A.Test/0" becomes "Suite_A.Test_0", and a UTF-8 character of
        // three bytes becomes three underscores.
        if (!plain) c = '_';
    }
    return name;
}

// Copies `output` into the folder of kept outputs with its record; nothing when none is named.
// `also` is a second file kept beside it (a reference picture), named in the record as "reference".
void keep(const std::filesystem::path& output, QJsonObject record, const std::filesystem::path& also = {}) {
    const std::filesystem::path dir = env_path("TABROVA_SECOND_READERS", {});
    if (dir.empty()) return;
    static std::map<std::string, int> kept_by_test;
    const std::string test = test_name();
    // Numbers the outputs of one test from 1, so several calls do not overwrite each other. The
    // count is keyed by the cleaned name, so two tests whose names become equal still get
    // different files within one run of the program.
    const std::string base = test + "-" + std::to_string(++kept_by_test[test]);
    std::error_code ec;
    // The error is not looked at here: if the folder cannot be made, the copy below fails and
    // reports it.
    std::filesystem::create_directories(dir, ec);
    const std::string file = base + xlsx::path_to_utf8(output.extension());
    std::filesystem::copy_file(output, dir / xlsx::path_from_utf8(file),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        // Marks the test as failed without stopping it; no record is written for an output that
        // was not copied.
        ADD_FAILURE() << "cannot keep " << xlsx::path_to_utf8(output) << " for the second readers in "
                      << xlsx::path_to_utf8(dir) << ": " << ec.message();
        return;
    }
    if (!also.empty()) {
        const std::string reference = base + ".reference" + xlsx::path_to_utf8(also.extension());
        std::filesystem::copy_file(also, dir / xlsx::path_from_utf8(reference),
                                   std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) ADD_FAILURE() << "cannot keep " << xlsx::path_to_utf8(also) << ": " << ec.message();
        record.insert("reference", q(reference));
    }
    record.insert("test", q(test));
    // The name the test gave the file, which the kept copy no longer carries.
    record.insert("output", q(xlsx::path_to_utf8(output.filename())));
    record.insert("file", q(file));
    // Written last, so a record appears only after the output it names has been copied.
    write_file(dir / xlsx::path_from_utf8(base + ".json"), QJsonDocument(record).toJson().toStdString());
}

}  // namespace

// The record's form is read by tests/second_readers/check.py.
struct SecondReaderRecord {
    static QJsonObject of(const WorkbookExpectation& w) {
        QJsonObject o;
        // Without titles the key is left out, so the record makes no demand on them rather than
        // asking for an empty list.
        if (!w.titles_.empty()) o.insert("sheets", strings(w.titles_));
        QJsonArray sheets;
        for (const auto& [title, s] : w.sheets_) {
            sheets.append(QJsonObject{{"title", q(title)},
                                      {"has", strings(s.has_)},
                                      {"only", strings(s.only_)},
                                      {"count", numbers(s.count_)},
                                      {"at_least", numbers(s.at_least_)}});
        }
        o.insert("sheet", sheets);
        return o;
    }
};

void keep_for_second_readers(const std::filesystem::path& output, const WorkbookReaders& expected) {
    keep(output, QJsonObject{{"kind", "workbook"},
                             {"openpyxl", SecondReaderRecord::of(expected.openpyxl)},
                             {"libreoffice", SecondReaderRecord::of(expected.libreoffice)}});
}

void keep_for_second_readers(const std::filesystem::path& output, const PictureExpectation& expected) {
    QJsonObject o{{"kind", "picture"}};
    if (!expected.format.empty()) o.insert("format", q(expected.format));
    if (!expected.size.empty()) o.insert("size", q(expected.size));
    if (!expected.mode.empty()) o.insert("mode", q(expected.mode));
    // Zero is a real limit, asking for no difference at all, so only a negative value counts as
    // unset.
    if (expected.max_diff >= 0) o.insert("max_diff", expected.max_diff);
    if (expected.mean_diff >= 0) o.insert("mean_diff", expected.mean_diff);
    if (expected.alpha_same) o.insert("alpha_same", true);
    keep(output, o, expected.reference);
}

void keep_for_second_readers(const std::filesystem::path& output, const ZipExpectation& expected) {
    QJsonObject under, starting_with;
    for (const auto& [prefix, n] : expected.under) under.insert(q(prefix), n);
    for (const auto& [prefix, bytes] : expected.starting_with) {
        // Written as hex because a signature need not be valid UTF-8, which a JSON string
        // requires: the bytes "\x89PNG" become "89504e47".
        starting_with.insert(q(prefix), QString::fromLatin1(QByteArray::fromStdString(bytes).toHex()));
    }
    keep(output, QJsonObject{{"kind", "zip"},
                             {"entries", qint64(expected.entries)},
                             {"under", under},
                             {"starting_with", starting_with}});
}

void keep_for_second_readers(const std::filesystem::path& output, const CsvExpectation& expected) {
    QJsonArray rows;
    for (const auto& row : expected.rows) rows.append(strings(row));
    keep(output, QJsonObject{{"kind", "csv"}, {"rows", rows}});
}

}  // namespace testsupport
