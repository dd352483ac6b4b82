// The settings check, the parameter collection and the save-path resolution.
#include "shell/core/settings_check.h"

#include <QChar>
#include <QString>

#include <climits>
#include <filesystem>
#include <set>
#include <system_error>

#include "operations/excel_handler.h"
#include "shell/core/modes.h"
#include "xlsx/xlsx.h"

namespace tabrova {

namespace fs = std::filesystem;

namespace {

// Follows the stem of the input's name when the save path is a folder: a.xlsx becomes
// a_已插入图片.xlsx.
constexpr std::string_view SAVE_SUFFIX = "_已插入图片.xlsx";
constexpr std::string_view SIZE_MESSAGE = "图片宽度和高度必须为 1~2000 之间的正整数";
constexpr long long MIN_SIZE = 1;
constexpr long long MAX_SIZE = 2000;

// One decoded code point and where its bytes start.
struct CodePoint {
    char32_t value;
    // Lets trim_text cut the original bytes without encoding the text again.
    std::size_t offset;
};

// Decodes UTF-8; absent when the bytes are not well-formed UTF-8.
std::optional<std::vector<CodePoint>> decode_utf8(std::string_view s) {
    std::vector<CodePoint> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        // The smallest code point that needs a sequence of this length; a lower result means an
        // overlong encoding.
        char32_t min = 0;
        if (b0 < 0x80) {
            len = 1, cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        // Must come before the continuation bytes are read, or a sequence cut off at the end would
        // be read past the text.
        if (i + len > s.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, grows to 0x82 and ends
            // as 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values beyond the Unicode range
        // and surrogate halves.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back({cp, i});
        i += len;
    }
    return out;
}

// Unicode white space: the separators, the C0 controls tab to carriage return, the file/group/
// record/unit separators 0x1C-0x1F and NEL.
bool is_white_space(char32_t cp) {
    // QChar::isSpace does not count these four separators, so they are tested first.
    if (cp >= 0x1C && cp <= 0x1F) {
        return true;
    }
    return QChar::isSpace(static_cast<uint>(cp));
}

bool ends_with_xlsx(const std::string& path) {
    constexpr std::string_view ext = ".xlsx";
    if (path.size() < ext.size()) {
        return false;
    }
    // Only ASCII letters can lower-case into ".xlsx".
    for (std::size_t k = 0; k < ext.size(); ++k) {
        char c = path[path.size() - ext.size() + k];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != ext[k]) {
            return false;
        }
    }
    return true;
}

// With the error_code overload a path that cannot be queried counts as not existing instead of
// throwing.
bool exists_at(const std::string& path) {
    std::error_code ec;
    return fs::exists(xlsx::path_from_utf8(path), ec);
}

bool is_folder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(xlsx::path_from_utf8(path), ec);
}

// Field reading as the form gives it: a missing field is empty text; every text is trimmed.
std::string field(const SettingsInput& input, const std::string& key) {
    const auto it = input.fields.find(key);
    return it == input.fields.end() ? std::string() : trim_text(it->second);
}

std::optional<int> column(const std::string& text) {
    return excel_handler::validate_column(std::string_view(text));
}

bool required_column_ok(const SettingsInput& input, const std::string& key) {
    return column(field(input, key)).has_value();
}

bool optional_column_ok(const SettingsInput& input, const std::string& key) {
    const std::string text = field(input, key);
    return text.empty() || column(text).has_value();
}

// Width and height are judged together because one message covers both. An unreadable text fails,
// and so does a number too large for long long, since read_whole_number saturates it far above
// MAX_SIZE.
bool size_ok(const SettingsInput& input) {
    const auto w = read_whole_number(field(input, "width"));
    const auto h = read_whole_number(field(input, "height"));
    return w && h && *w >= MIN_SIZE && *w <= MAX_SIZE && *h >= MIN_SIZE && *h <= MAX_SIZE;
}

// Returns the message of the first rule that fails, so the order of the checks decides what the
// user sees when several fields are wrong. Absent means every rule of the mode holds; a mode
// number without a case has no rules and passes.
std::optional<std::string> mode_rules(const SettingsInput& in) {
    switch (in.mode) {
        case MODE_LINK_EXPORT:
            if (!required_column_ok(in, "url_col"))
                return "链接所在列格式无效，请输入如 A, B, AA 等列标识";
            if (!optional_column_ok(in, "naming_col")) return "命名列格式无效";
            if (field(in, "output_dir").empty()) return "请选择导出目录";
            return std::nullopt;
        case MODE_LINK_INSERT:
            if (!required_column_ok(in, "url_col")) return "链接所在列格式无效";
            if (!required_column_ok(in, "insert_col")) return "图片插入列格式无效";
            if (!size_ok(in)) return std::string(SIZE_MESSAGE);
            if (field(in, "save_path").empty()) return "请选择保存路径";
            return std::nullopt;
        case MODE_IMAGE_EXPORT:
            if (!optional_column_ok(in, "image_col")) return "图片所在列格式无效";
            if (!optional_column_ok(in, "naming_col")) return "命名列格式无效";
            if (field(in, "output_dir").empty()) return "请选择导出目录";
            return std::nullopt;
        case MODE_LOCAL_INSERT: {
            const std::string image_dir = field(in, "image_dir");
            if (image_dir.empty()) return "请选择图片文件夹";
            if (!is_folder(image_dir)) return "图片文件夹路径无效或不存在";
            if (!required_column_ok(in, "insert_col")) return "插入列格式无效";
            if (!required_column_ok(in, "seq_col")) return "序号匹配列格式无效";
            if (!size_ok(in)) return std::string(SIZE_MESSAGE);
            if (field(in, "save_path").empty()) return "请选择保存路径";
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A key under which two paths that name the same file compare equal: absolute, normalised,
// symbolic links resolved as far as the path exists; letter case folded where the file system
// ignores it.
std::string path_key(const std::string& path) {
    const fs::path p = xlsx::path_from_utf8(path);
    std::error_code ec;
    fs::path key = fs::weakly_canonical(p, ec);
    if (ec) {
        // If links cannot be resolved, the key falls back to the absolute path, and then to the
        // path as given, so a key always results.
        key = fs::absolute(p, ec);
        if (ec) {
            key = p;
        }
    }
    key = key.lexically_normal();
    // A trailing separator leaves an empty file name: "/out/" is reduced to "/out" so that both
    // spellings match. A bare root has no relative part and stays as it is.
    if (!key.has_filename() && key.has_relative_path()) {
        key = key.parent_path();
    }
    std::string text = xlsx::path_to_utf8(key);
#ifdef _WIN32
    text = QString::fromUtf8(text.c_str()).toCaseFolded().toStdString();
#endif
    return text;
}

// Drops only the last extension, so a.b.xlsx gives a.b.
std::string stem_of(const std::string& path) {
    return xlsx::path_to_utf8(xlsx::path_from_utf8(display_file_name(path)).stem());
}

}  // namespace

// Trims by code point, so wide and no-break spaces go as well. Text that is not well-formed UTF-8
// comes back unchanged, since its characters cannot be told apart.
std::string trim_text(std::string_view text) {
    const auto cps = decode_utf8(text);
    if (!cps) {
        return std::string(text);
    }
    std::size_t first = 0;
    std::size_t last = cps->size();
    while (first < last && is_white_space((*cps)[first].value)) ++first;
    while (last > first && is_white_space((*cps)[last - 1].value)) --last;
    if (first == last) {
        return {};
    }
    const std::size_t begin = (*cps)[first].offset;
    // The end is where the first trimmed trailing character starts, or the end of the text if none
    // was trimmed. For " B " first is 1 and last is 2, so bytes 1 to 2 are cut out, giving "B".
    const std::size_t end = last < cps->size() ? (*cps)[last].offset : text.size();
    return std::string(text.substr(begin, end - begin));
}

// Accepts one optional sign followed by decimal digits of any script, so full-width digits work
// too. Empty text, a lone sign or any other character gives an absent value. A number out of range
// is not an error here: it saturates, and the caller's range check refuses it.
std::optional<long long> read_whole_number(std::string_view text) {
    const std::string trimmed = trim_text(text);
    const auto cps = decode_utf8(trimmed);
    if (!cps || cps->empty()) {
        return std::nullopt;
    }
    std::size_t i = 0;
    bool negative = false;
    if ((*cps)[0].value == U'+' || (*cps)[0].value == U'-') {
        negative = (*cps)[0].value == U'-';
        i = 1;
    }
    if (i == cps->size()) {
        return std::nullopt;
    }
    long long value = 0;
    bool saturated = false;
    for (; i < cps->size(); ++i) {
        const auto cp = static_cast<uint>((*cps)[i].value);
        if (!QChar::isDigit(cp)) {
            return std::nullopt;
        }
        const int digit = QChar::digitValue(cp);
        if (digit < 0 || digit > 9) {
            return std::nullopt;
        }
        if (!saturated) {
            // Tests before multiplying, because signed overflow is undefined. With value
            // 922337203685477580 a digit 7 still fits and gives LLONG_MAX, while an 8 saturates.
            if (value > (LLONG_MAX - digit) / 10) {
                saturated = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    // The loop goes on after saturation, so a stray letter behind too many digits still makes the
    // text unreadable.
    if (saturated) {
        return negative ? LLONG_MIN : LLONG_MAX;
    }
    return negative ? -value : value;
}

// Checks the files before the fields and stops at the first problem. Absent means collect_params
// may run.
std::optional<std::string> validate_inputs(const SettingsInput& input) {
    if (input.files.empty()) {
        return "请先添加Excel文件";
    }
    for (const std::string& path : input.files) {
        // Existence comes before the extension, so a missing file is reported as missing whatever
        // its name.
        if (!exists_at(path)) {
            return "文件不存在: " + display_file_name(path);
        }
        if (!ends_with_xlsx(path)) {
            return "仅支持 .xlsx 格式: " + display_file_name(path);
        }
    }
    return mode_rules(input);
}

// Only a folder that exists gets a file name made from first_file. Any other text is taken as the
// path of the workbook itself.
std::string resolve_save_path(const std::string& raw_path, const std::string& first_file) {
    if (is_folder(raw_path)) {
        const fs::path name = xlsx::path_from_utf8(stem_of(first_file) + std::string(SAVE_SUFFIX));
        return xlsx::path_to_utf8(xlsx::path_from_utf8(raw_path) / name);
    }
    return raw_path;
}

// Gives one output per input, in the same order, with no two outputs sharing a path_key. With two
// files and the typed path out.xlsx, the first gets out.xlsx and the second out_1.xlsx.
std::vector<std::string> resolve_save_paths(const std::string& raw_path,
                                            const std::vector<std::string>& files) {
    const bool folder = is_folder(raw_path);
    std::vector<std::string> input_keys;
    input_keys.reserve(files.size());
    for (const std::string& f : files) {
        // All input keys are needed before the first output is chosen, since a made name must not
        // hit a workbook that comes later in the list.
        input_keys.push_back(path_key(f));
    }
    std::set<std::string> taken;  // keys of the outputs chosen so far
    std::vector<std::string> outputs;
    outputs.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string candidate = folder ? resolve_save_path(raw_path, files[i]) : raw_path;
        // own_allowed lets file i match its own input; a match with another input still counts.
        const auto is_other_input = [&](const std::string& key, bool own_allowed) {
            for (std::size_t k = 0; k < input_keys.size(); ++k) {
                if (input_keys[k] == key && !(own_allowed && k == i)) {
                    return true;
                }
            }
            return false;
        };
        const std::string key = path_key(candidate);
        // A path the user typed may name an input workbook; a name made here may not.
        const bool clash = taken.count(key) > 0 || (folder && is_other_input(key, true));
        if (!clash) {
            taken.insert(key);
            outputs.push_back(candidate);
            continue;
        }
        const fs::path c = xlsx::path_from_utf8(candidate);
        const std::string stem = xlsx::path_to_utf8(c.stem());
        const std::string ext = xlsx::path_to_utf8(c.extension());
        // Numbers the name until it is free. a/x.xlsx and b/x.xlsx saved to one folder give
        // x_已插入图片.xlsx and x_已插入图片_1.xlsx. Numbered names must also be unused on disk and differ
        // from every input, the file's own included; the plain candidate may name a file that
        // already exists.
        for (unsigned long n = 1;; ++n) {
            const fs::path alt =
                c.parent_path() / xlsx::path_from_utf8(stem + "_" + std::to_string(n) + ext);
            const std::string alt_text = xlsx::path_to_utf8(alt);
            const std::string alt_key = path_key(alt_text);
            std::error_code ec;
            // symlink_status does not follow links, so a link whose target is gone still counts as
            // taken.
            const bool on_disk = fs::exists(fs::symlink_status(alt, ec));
            if (taken.count(alt_key) == 0 && !is_other_input(alt_key, false) && !on_disk) {
                taken.insert(alt_key);
                outputs.push_back(alt_text);
                break;
            }
        }
    }
    return outputs;
}

// Reports no errors: an unreadable column or size silently becomes 0, and 0 is a real column
// index. validate_inputs therefore has to accept the same input first. It also looks at the disk
// through resolve_save_paths, so the paths reflect the moment of the call.
RunPlan collect_params(const SettingsInput& input) {
    RunPlan plan;
    plan.mode = input.mode;
    plan.files = input.files;
    ParameterSet& p = plan.params;
    const auto required_col = [&](const std::string& key) {
        p[key] = column(field(input, key)).value_or(0);
    };
    // An empty field leaves its key out of the set altogether, so "not given" stays distinct from
    // column index 0.
    const auto optional_col = [&](const std::string& key) {
        const std::string text = field(input, key);
        if (!text.empty()) {
            if (const auto c = column(text)) {
                p[key] = *c;
            }
        }
    };
    const auto text = [&](const std::string& key) { p[key] = field(input, key); };
    const auto fmt = [&]() {
        // The form field is "format" but the parameter key is "fmt". Lower-casing makes "PNG" and
        // "png" the same choice.
        p["fmt"] = QString::fromUtf8(field(input, "format").c_str()).toLower().toStdString();
    };
    const auto size = [&](const std::string& key) {
        // The cast to int loses nothing for checked input, which size_ok keeps within 1 to 2000.
        p[key] = static_cast<int>(read_whole_number(field(input, key)).value_or(0));
    };
    const auto save = [&]() {
        plan.save_paths = resolve_save_paths(field(input, "save_path"), input.files);
        // The single parameter holds the first workbook's path, while plan.save_paths has one for
        // each. Without files there is no resolved path, so the typed text is kept.
        p["save_path"] = plan.save_paths.empty() ? field(input, "save_path") : plan.save_paths[0];
    };
    switch (input.mode) {
        case MODE_LINK_EXPORT:
            required_col("url_col");
            optional_col("naming_col");
            text("output_dir");
            fmt();
            break;
        case MODE_LINK_INSERT:
            required_col("url_col");
            required_col("insert_col");
            size("width");
            size("height");
            save();
            break;
        case MODE_IMAGE_EXPORT:
            optional_col("image_col");
            optional_col("naming_col");
            text("output_dir");
            fmt();
            break;
        case MODE_LOCAL_INSERT:
            text("image_dir");
            required_col("insert_col");
            required_col("seq_col");
            size("width");
            size("height");
            save();
            break;
        // A mode number without a case still gives a plan, with the mode and files set but no
        // parameters.
        default:
            break;
    }
    return plan;
}

}  // namespace tabrova
