// "记住设置": the forms' values, by mode, the window's place and the log's height kept between starts, when the user
// asks for it. Off unless turned on. While on, one INI file holds them (QSettings); while off
// nothing is read from it or written to it, and turning it off removes it. The file exists only
// while remembering is on, so a start that finds a good file has remembering on.
#pragma once

#include <QRect>
#include <QString>

#include <map>
#include <optional>

#include "core/modes.h"

namespace tabrova::gui {

class RememberedSettings {
public:
    using Values = std::map<QString, QString>;

    // QSettings' INI file of Tabrova in the user's scope: %APPDATA%\Tabrova\Tabrova.ini on
    // Windows, ~/.config/Tabrova/Tabrova.ini on Linux (QSettings::setPath moves it, as the tests do).
    static QString default_file();

    explicit RememberedSettings(QString file = default_file());

    // Reads the file, if there is one. A file that cannot be read, is damaged or is not ours is
    // ignored and left as it is: remembering stays off and the defaults are used. True when on.
    bool load();

    bool enabled() const { return enabled_; }
    // On: remembering starts with what is stored now (write it with save()). Off: the file is
    // removed and nothing is kept.
    void set_enabled(bool on);

    // The values last stored for a mode's form; empty when none.
    Values form(Mode mode) const;
    void set_form(Mode mode, const Values& values);
    // The window's outer top-left corner and its size inside the frame.
    std::optional<QRect> window() const { return window_; }
    void set_window(const QRect& place) { window_ = place; }
    // The height of the log's pane under the splitter (logSplitter), as the user left it.
    std::optional<int> log_height() const { return log_height_; }
    void set_log_height(int height) { log_height_ = height; }

    // Writes everything to the file while on; nothing while off. False when the file could not be
    // written.
    bool save() const;

    const QString& file() const { return file_; }

private:
    QString file_;
    bool enabled_ = false;
    std::map<Mode, Values> forms_;
    std::optional<QRect> window_;
    std::optional<int> log_height_;
};

}  // namespace tabrova::gui
