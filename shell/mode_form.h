// The settings form of one mode: a titled group box with one labelled input per field of the mode
// (core/modes.h, FIELDS), a "浏览" button beside each folder field, and the mode's
// description under the fields. The field's kind chooses the input: a combo box for a choice, a
// check box for a flag, a spin box over the field's range for a whole number, a line edit for the
// rest. Each input's object name is its field key; each "浏览" button's is the key with
// "_browse_btn" appended; each label's the key with "_label" appended.
#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <utility>

#include "core/modes.h"
#include "shell/fitting.h"

class QGridLayout;
class QLabel;

namespace tabrova::gui {

class ModeForm : public FittingGroup {
    Q_OBJECT

public:
    // The form of `mode` with its default texts.
    explicit ModeForm(Mode mode, QWidget* parent = nullptr);

    Mode mode() const { return mode_; }
    // The inputs by key, and each "浏览" button under its field's key with "_browse_btn" appended.
    // The form owns them.
    const std::map<QString, QWidget*>& widgets() const { return widgets_; }
    // The input of `key`; null when the form has none.
    QWidget* input(const QString& key) const;

    // The value of an input as typed: the text of a line edit, a spin box or a combo box, "1" or
    // "0" for a check box; empty when the form has no input of that key. A spin box gives the
    // text it shows, so a cleared one gives the empty text, which the settings check refuses.
    QString value(const QString& key) const;
    // The value of each input.
    std::map<QString, QString> values() const;
    // Puts `value` into the input of `key`, in the same form; a value that the input cannot take
    // (no input of that key, a combo item that does not exist, a truth value other than "0" or
    // "1", a whole number outside the spin box's range) is left out. True when taken.
    bool set_value(const QString& key, const QString& value);

signals:
    // A "浏览" button was clicked; the field's key.
    void browse_requested(const QString& key);

protected:
    // Folders dropped on a folder field.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The grid of the form on this group box, set up as every form has it.
    QGridLayout* _create_settings_group();
    // One labelled field in grid row `row`: the input its kind asks for, under its key, and the
    // "浏览" button when the field has a folder picker.
    void _add_form_row(QGridLayout* grid, int row, const QString& label_text, const FieldSpec& field,
                       const QString& placeholder);
    // The input the field's kind asks for.
    QWidget* _create_input(const FieldSpec& field, const QString& placeholder);
    // The field's label and input after the input of grid row `row`, in one row with it.
    void _add_beside(QGridLayout* grid, int row, const QString& label_text, const FieldSpec& field,
                     const QString& placeholder);
    void _add_description(QGridLayout* grid, int row, const QString& text);

    // Labels that follow a choice of the form (ModeUse::label_when) follow it from now on.
    void _follow_choices();

    Mode mode_;
    std::map<QString, QWidget*> widgets_;
    std::map<QString, QLabel*> labels_;  // each input's label, by key
};

// The suffix of a "浏览" button's key and object name.
inline const QString BROWSE_SUFFIX = QStringLiteral("_browse_btn");

}  // namespace tabrova::gui
