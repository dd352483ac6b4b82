// ZIP packages for tests, written and read with libzip (not with the workbook layer under test):
//
//   A ZIP of given entries (each deflated, no extra fields, sizes in the local headers):
//       testsupport::write_zip(dir / "other.xlsx", {{"hello.txt", "hi"}});
//
//   A copy of a package with some entries changed; every other entry is copied as it is stored:
//       testsupport::copy_package(corpus("excel-embed_image01.xlsx"), dir / "damaged.xlsx", {
//           {"xl/metadata.xml", testsupport::replace("<rc t=\"1\" v=\"0\"/>", "<rc t=\"1\" v=\"7\"/>")},
//           {"xl/richData/richValueRel.xml", testsupport::set_data("<richValueRels")},
//           {"xl/media/image1.png", testsupport::remove_entry()},
//           {"xl/worksheets/sheet1.xml", [](auto& e) { e->data.resize(e->data.size() / 2); }},
//           {"docProps/new.txt", testsupport::set_data("an entry the source lacks, added last")},
//       });
//     A change gets the entry (name and inflated bytes; empty when the source has no such entry)
//     and may change its bytes or name, or reset it to leave it out. An edit that changes nothing
//     (a replacement whose text is not there) fails the test: it would test nothing.
//
//   What another ZIP reader finds wrong with an archive, "" when nothing (Python's testzip):
//       EXPECT_EQ(testsupport::zip_problems(out), "");
//
//   Entry names as a reader that follows the UTF-8 flag sees them (flagged names as UTF-8, others
//   as code page 437):  testsupport::zip_names(out)
//
//   Every entry in the order stored, name and inflated bytes: two saves of the same workbook are
//   the same package though the times of their new entries may differ:
//       EXPECT_EQ(testsupport::zip_entries(a), testsupport::zip_entries(b));
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ZipEntry {
    std::string name;  // raw bytes; libzip marks a valid UTF-8 name that is not ASCII as UTF-8
    std::string data;
    friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

using EntryChange = std::function<void(std::optional<ZipEntry>& entry)>;

struct PackageEdit {
    std::string entry;   // the name in the source package
    EntryChange change;
};

void copy_package(const std::filesystem::path& from, const std::filesystem::path& to,
                  const std::vector<PackageEdit>& edits);

// Ready-made changes: every occurrence of `from` becomes `to`; the bytes become `data`; the entry
// is left out; the entry is renamed.
EntryChange replace(std::string from, std::string to);
EntryChange set_data(std::string data);
EntryChange remove_entry();
EntryChange rename_to(std::string name);

// Every entry read through libzip (consistency checks on open, CRC and size of every entry).
std::string zip_problems(const std::filesystem::path& path);

std::vector<std::string> zip_names(const std::filesystem::path& path);

std::vector<ZipEntry> zip_entries(const std::filesystem::path& path);

// What is inconsistent in a package: an internal relationship to a part that is not there, a part
// that no content type covers, an override for a part that is not there, a part (but the content
// types and relationships parts) that no relationship names. Empty when nothing.
//     EXPECT_EQ(testsupport::package_problems(out), std::vector<std::string>{});
std::vector<std::string> package_problems(const std::filesystem::path& package);

}  // namespace testsupport
