#include "shell/remembered_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "shell/gui_constants.h"

namespace tabrova::gui {

namespace {

// The file's layout:
//   remember=true                       (a file without it is not ours)
//   [window] x, y, width, height, log_height
//   [link-export] url_col=B ...         (one group per mode, named by its tabrova-cli command)
const QString kMarker = QStringLiteral("remember");
const QString kWindow = QStringLiteral("window");

std::optional<int> whole_number(const QSettings& s, const QString& key) {
    bool ok = false;
    const int value = s.value(key).toString().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QRect> read_window(QSettings& s) {
    s.beginGroup(kWindow);
    const auto x = whole_number(s, QStringLiteral("x"));
    const auto y = whole_number(s, QStringLiteral("y"));
    const auto width = whole_number(s, QStringLiteral("width"));
    const auto height = whole_number(s, QStringLiteral("height"));
    s.endGroup();
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return QRect(*x, *y, *width, *height);
}

// Whether `bytes` read as an INI file: every line empty, a comment, a whole [group] header or a
// key=value pair. QSettings reports some damage itself, but not when it parsed the same file
// before (it keeps parsed files), and it takes any line of garbage as a key.
bool reads_as_ini(const QByteArray& bytes) {
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
        if (line.startsWith('[') ? !line.endsWith(']') : !line.contains('=')) return false;
    }
    return true;
}

// Far more than the forms and the window need; a larger file is not ours.
constexpr qint64 kLargestFile = 1 << 20;

}  // namespace

QString RememberedSettings::default_file() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tabrova"), QStringLiteral("Tabrova"))
        .fileName();
}

RememberedSettings::RememberedSettings(QString file) : file_(std::move(file)) {}

bool RememberedSettings::load() {
    enabled_ = false;
    forms_.clear();
    window_.reset();
    log_height_.reset();
    QFile raw(file_);
    if (!QFileInfo(file_).isFile() || raw.size() > kLargestFile || !raw.open(QIODevice::ReadOnly) ||
        !reads_as_ini(raw.readAll())) {
        return false;
    }
    raw.close();

    QSettings s(file_, QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    if (s.status() != QSettings::NoError || s.value(kMarker).toString() != QLatin1String("true")) return false;
    for (const Mode mode : ALL_MODES) {
        s.beginGroup(mode_command(mode));
        Values values;
        for (const QString& key : s.childKeys()) {
            values[key] = s.value(key).toString();
        }
        s.endGroup();
        if (!values.empty()) forms_[mode] = std::move(values);
    }
    window_ = read_window(s);
    if (const auto height = whole_number(s, kWindow + QStringLiteral("/log_height")); height && *height > 0) {
        log_height_ = height;
    }
    enabled_ = true;
    return true;
}

void RememberedSettings::set_enabled(bool on) {
    enabled_ = on;
    if (on) return;
    forms_.clear();
    window_.reset();
    log_height_.reset();
    QFile::remove(file_);
    QDir().rmdir(QFileInfo(file_).path());  // the folder made for it, when nothing else is there
}

RememberedSettings::Values RememberedSettings::form(Mode mode) const {
    const auto it = forms_.find(mode);
    return it == forms_.end() ? Values{} : it->second;
}

void RememberedSettings::set_form(Mode mode, const Values& values) { forms_[mode] = values; }

bool RememberedSettings::save() const {
    if (!enabled_) return true;
    QSettings s(file_, QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    s.clear();
    s.setValue(kMarker, QStringLiteral("true"));
    if (window_) {
        s.beginGroup(kWindow);
        s.setValue(QStringLiteral("x"), window_->x());
        s.setValue(QStringLiteral("y"), window_->y());
        s.setValue(QStringLiteral("width"), window_->width());
        s.setValue(QStringLiteral("height"), window_->height());
        s.endGroup();
    }
    if (log_height_) s.setValue(kWindow + QStringLiteral("/log_height"), *log_height_);
    for (const auto& [mode, values] : forms_) {
        s.beginGroup(mode_command(mode));
        for (const auto& [key, value] : values) {
            // A cookie, headers or a proxy with its password are never written down.
            const FieldSpec* f = field_spec(key.toStdString());
            if (f && f->secret) continue;
            s.setValue(key, value);
        }
        s.endGroup();
    }
    s.sync();
    return s.status() == QSettings::NoError;
}

}  // namespace tabrova::gui
