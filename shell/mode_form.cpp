/*
 * Builds the input form of one mode from its field specs, then converts between those inputs and
 * plain strings looked up by field key. The constructor lays out the rows, fills in the default
 * texts and links dependent fields last, because that step finds inputs and labels by key and
 * reads their current state. Adding rows fills widgets_ and labels_, and later lookups, reads and
 * writes go through these maps. Inputs with a browse button also pass their events through the
 * form's event filter, which handles dragged folders.
 */
#include "shell/mode_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>

#include "shell/drops.h"
#include "shell/gui_constants.h"

namespace tabrova::gui {

namespace {

// The size is passed explicitly because a string_view need not end in a null byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), int(s.size())); }

}  // namespace

ModeForm::ModeForm(Mode mode, QWidget* parent)
    : FittingGroup(mode_label(mode) + QStringLiteral(" - 参数设置"), 0, parent), mode_(mode) {
    setObjectName(QStringLiteral("modeForm"));
    QGridLayout* grid = _create_settings_group();
    // The next free row of the outer grid. Advanced fields count in advanced_row instead, since
    // their box takes a single outer row however many fields it holds.
    int row = 0;
    // The 高级 part: the rows of the advanced fields under the last row of the others, closed at
    // first, opened and closed by the 高级 button at the right of the link source's row (or, in a
    // form without one, of the last row before them).
    QGridLayout* advanced = nullptr;
    int advanced_row = 0;
    QWidget* box = nullptr;
    // Makes the box at the first advanced field, so a mode without any gets neither box nor
    // toggle. Its column settings repeat those of the outer grid to keep the labels and inputs of
    // both in similar columns.
    const auto advanced_grid = [&]() {
        if (advanced) return advanced;
        box = new QWidget(this);
        box->setObjectName(QStringLiteral("advancedBox"));
        advanced = new QGridLayout(box);
        advanced->setContentsMargins(0, 0, 0, 0);
        advanced->setHorizontalSpacing(12);
        advanced->setVerticalSpacing(10);
        advanced->setColumnStretch(1, 1);
        advanced->setColumnMinimumWidth(0, 110);
        box->setVisible(false);
        return advanced;
    };
    for (const FieldSpec* f : mode_fields(mode)) {
        const ModeUse& use = f->in(mode);
        if (use.label.empty()) {
            continue;  // on the command line only
        }
        if (f->advanced) {
            // With no browse button or pairing involved, this is the same row building as below,
            // only in the box's own grid.
            _add_form_row(advanced_grid(), advanced_row++, q(use.label), *f, q(use.placeholder));
        } else if (use.beside_previous && row > 0) {
            // row already points past the last row added, so the field to join is in row - 1.
            // Nothing is counted here because no new row is used; a first field has no neighbour
            // and takes a row of its own.
            _add_beside(grid, row - 1, q(use.label), *f, q(use.placeholder));
        } else {
            _add_form_row(grid, row++, q(use.label), *f, q(use.placeholder));
        }
    }
    if (box) {
        grid->addWidget(box, row++, 0, 1, 3);
        auto* toggle = new QToolButton(this);
        toggle->setObjectName(QStringLiteral("advancedToggle"));
        toggle->setText(QStringLiteral("高级"));
        toggle->setCheckable(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(Qt::RightArrow);
        toggle->setFixedWidth(80);
        // The box sits in row - 1, so row - 2 is the last ordinary row. With five ordinary rows, 0
        // to 4, the box is in row 5 and row is 6: the toggle defaults to row 4, and the loop looks
        // at rows 0 to 4 for the links input.
        int toggle_row = row - 2;
        for (int r = 0; r + 1 < row; ++r) {
            QLayoutItem* item = grid->itemAtPosition(r, 1);
            if (item && item->widget() && item->widget()->objectName() == QLatin1String("links")) toggle_row = r;
        }
        grid->addWidget(toggle, toggle_row, 2);
        connect(toggle, &QToolButton::toggled, this, [toggle, box](bool open) {
            // Closing only hides the box. Its inputs stay in widgets_, so values() still includes
            // them.
            box->setVisible(open);
            toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        });
    }
    _add_description(grid, row, mode_description(mode));

    // The default texts, shared with the command line; the format box starts at "png".
    for (const auto& [key, value] : form_defaults(mode)) {
        set_value(QString::fromStdString(key), QString::fromStdString(value));
    }
    // Must come after all rows exist, since a field may depend on one added later, and after the
    // defaults, so that the first pass shows the state they give.
    _follow_choices();
}

// Ties fields to the check box or combo box they depend on. Each link is a small function
// connected to the change signal and also called once directly, because connecting alone would
// leave the starting state unapplied.
void ModeForm::_follow_choices() {
    for (const FieldSpec* f : mode_fields(mode_)) {
        const ModeUse& use = f->in(mode_);
        // A field whose value a ticked box makes unused is greyed out while the box is ticked.
        if (auto* box = qobject_cast<QCheckBox*>(input(q(use.off_when))); box != nullptr && !use.off_when.empty()) {
            QWidget* field_input = input(q(f->key));
            const auto label = labels_.find(q(f->key));
            QLabel* shown = label == labels_.end() ? nullptr : label->second;
            // Greying out does not clear the input: value() still returns its text while the box
            // is ticked.
            const auto follow = [field_input, shown, box] {
                const bool on = !box->isChecked();
                if (field_input) field_input->setEnabled(on);
                if (shown) shown->setEnabled(on);
            };
            connect(box, &QCheckBox::toggled, this, follow);
            follow();
        }
        const LabelWhen& when = use.label_when;
        const auto label = labels_.find(q(f->key));
        const FieldSpec* chooser = when.key.empty() ? nullptr : field_spec(when.key);
        auto* combo = qobject_cast<QComboBox*>(input(q(when.key)));
        if (label == labels_.end() || chooser == nullptr || combo == nullptr) continue;
        QLabel* shown = label->second;
        // The function outlives this loop and keeps use by reference and chooser by pointer, so
        // the field specs behind them must live as long as the connection.
        const auto follow = [shown, chooser, combo, &use] {
            const int i = combo->currentIndex();
            // Combo items are added in the order of choices, so the current index also selects the
            // matching entry of choice_values. Without separate values the shown choices are
            // compared themselves. An index of -1, or one past the end, such as 2 with two values,
            // falls back to the plain label.
            const auto& values = chooser->choice_values.empty() ? chooser->choices : chooser->choice_values;
            const bool applies = i >= 0 && static_cast<std::size_t>(i) < values.size() &&
                                 values[static_cast<std::size_t>(i)] == use.label_when.value;
            shown->setText(q(applies ? use.label_when.label : use.label));
        };
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, follow);
        follow();
    }
}

QGridLayout* ModeForm::_create_settings_group() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 20, 16, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 110);
    return grid;
}

QWidget* ModeForm::_create_input(const FieldSpec& field, const QString& placeholder) {
    switch (field.kind) {
        case FieldKind::choice: {
            auto* combo = new QComboBox(this);
            combo->setEditable(false);
            for (const auto c : field.choices) combo->addItem(q(c));
            combo->setCurrentIndex(0);
            combo->setMinimumWidth(150);
            return combo;
        }
        case FieldKind::flag:
            return new QCheckBox(this);
        case FieldKind::whole_number: {
            auto* spin = new QSpinBox(this);
            // A new spin box holds 0; when 0 lies outside the range, setRange moves it to the
            // nearest end, so the input starts valid even without a default text.
            spin->setRange(static_cast<int>(field.min), static_cast<int>(field.max));
            // Typed like the other fields (the arrow keys and the wheel step it); the style
            // sheet's border leaves no room for arrow buttons that would look like the rest.
            spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
            spin->setMinimumWidth(150);
            spin->setMinimumHeight(34);
            return spin;
        }
        case FieldKind::text:
            if (field.repeatable) {  // one value a line
                auto* lines = new QPlainTextEdit(this);
                lines->setMinimumWidth(200);
                lines->setFixedHeight(56);  // two lines; more scroll
                // Otherwise Tab would be typed into the text and keyboard users could not move on
                // to the next field.
                lines->setTabChangesFocus(true);
                lines->setPlaceholderText(placeholder);
                return lines;
            }
            break;
        case FieldKind::column:
        case FieldKind::optional_column:
        case FieldKind::existing_folder:
        case FieldKind::save_path:
            break;
    }
    auto* line = new QLineEdit(this);
    line->setMinimumWidth(200);
    line->setMinimumHeight(34);
    line->setPlaceholderText(placeholder);
    return line;
}

void ModeForm::_add_form_row(QGridLayout* grid, int row, const QString& label_text, const FieldSpec& field,
                             const QString& placeholder) {
    const QString widget_name = q(field.key);
    auto* label = new QLabel(label_text, this);
    label->setObjectName(widget_name + QStringLiteral("_label"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(label, row, 0);
    labels_[widget_name] = label;

    QWidget* input = _create_input(field, placeholder);
    input->setObjectName(widget_name);
    grid->addWidget(input, row, 1);
    widgets_[widget_name] = input;

    if (!field.browse_title.empty()) {
        auto* button = new QPushButton(QStringLiteral("浏览"), this);
        button->setObjectName(widget_name + BROWSE_SUFFIX);
        button->setFixedWidth(80);
        // The form opens no dialog itself. It only reports the key, and whoever handles the signal
        // can put the chosen path back with set_value().
        connect(button, &QPushButton::clicked, this, [this, widget_name] { emit browse_requested(widget_name); });
        grid->addWidget(button, row, 2);
        // Buttons share the map with the inputs, so code walking widgets_ has to skip keys with
        // this suffix, as values() does. A field key must not end in it, or input() would not find
        // that field.
        widgets_[widget_name + BROWSE_SUFFIX] = button;
        // A folder dragged from Explorer or a file manager onto the field fills it.
        input->installEventFilter(this);
    }
}

void ModeForm::_add_beside(QGridLayout* grid, int row, const QString& label_text, const FieldSpec& field,
                           const QString& placeholder) {
    QLayoutItem* item = grid->itemAtPosition(row, 1);
    QWidget* before = item ? item->widget() : nullptr;
    if (!before) {
        _add_form_row(grid, grid->rowCount(), label_text, field, placeholder);
        return;
    }
    // The earlier input leaves its cell before the pair takes it over. It remains the same widget,
    // so its entry in widgets_ stays valid.
    grid->removeWidget(before);
    auto* pair = new QWidget(this);
    pair->setObjectName(before->objectName() + QStringLiteral("_row"));
    auto* line = new QHBoxLayout(pair);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    before->setParent(pair);
    // Both inputs get stretch 1 and the label between them none, so the two share the spare width
    // equally.
    line->addWidget(before, 1);

    const QString widget_name = q(field.key);
    auto* label = new QLabel(label_text, pair);
    label->setObjectName(widget_name + QStringLiteral("_label"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(label);
    labels_[widget_name] = label;
    QWidget* input = _create_input(field, placeholder);
    input->setParent(pair);
    input->setObjectName(widget_name);
    line->addWidget(input, 1);
    widgets_[widget_name] = input;
    // The pair now is the widget of this cell, so a further field beside it wraps the pair again.
    // For a, b and c in one row, the cell holds a, then a_row, then a_row_row.
    grid->addWidget(pair, row, 1);
}

void ModeForm::_add_description(QGridLayout* grid, int row, const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("descLabel"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(label, row, 0, 1, 3);
}

QWidget* ModeForm::input(const QString& key) const {
    // Keeps value() and set_value() away from the browse buttons, which are in the same map.
    if (key.endsWith(BROWSE_SUFFIX)) return nullptr;
    const auto it = widgets_.find(key);
    return it == widgets_.end() ? nullptr : it->second;
}

// Tries each input type in turn. A cast of a null widget gives null, so an unknown key falls
// through to the empty string. A combo box gives its shown text, not the matching entry of
// choice_values, and set_value() searches by that same text.
QString ModeForm::value(const QString& key) const {
    const QWidget* widget = input(key);
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text();
    if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) return spin->text();
    if (const auto* lines = qobject_cast<const QPlainTextEdit*>(widget)) return lines->toPlainText();
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
        return check->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    }
    return {};
}

std::map<QString, QString> ModeForm::values() const {
    std::map<QString, QString> out;
    for (const auto& [key, widget] : widgets_) {
        if (!key.endsWith(BROWSE_SUFFIX)) out[key] = value(key);
    }
    return out;
}

// Tries the same input types as value(). A refused value leaves the input as it was. A change made
// here emits the usual Qt signals, so linked labels and greyed fields follow it once
// _follow_choices() has run.
bool ModeForm::set_value(const QString& key, const QString& value) {
    QWidget* widget = input(key);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int index = combo->findText(value);
        if (index < 0) return false;
        combo->setCurrentIndex(index);
        return true;
    }
    if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setText(value);
        return true;
    }
    if (auto* lines = qobject_cast<QPlainTextEdit*>(widget)) {
        lines->setPlainText(value);
        return true;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        bool ok = false;
        const int n = value.toInt(&ok);
        // setValue() would silently clamp a number outside the range: with a range of 1 to 10,
        // "50" would become 10. Checking first refuses it instead. Empty text fails the conversion
        // and is refused too.
        if (!ok || n < spin->minimum() || n > spin->maximum()) return false;
        spin->setValue(n);
        return true;
    }
    if (auto* check = qobject_cast<QCheckBox*>(widget)) {
        if (value != QLatin1String("0") && value != QLatin1String("1")) return false;
        check->setChecked(value == QLatin1String("1"));
        return true;
    }
    return false;
}

bool ModeForm::eventFilter(QObject* watched, QEvent* event) {
    auto* line = qobject_cast<QLineEdit*>(watched);
    // The cast holds for enter, move and drop events, which derive from QDropEvent. A drag leave
    // event does not, so is_drag_event must not accept one.
    const auto* mime = is_drag_event(event) ? static_cast<QDropEvent*>(event)->mimeData() : nullptr;
    if (!line || !mime || !mime->hasUrls()) {
        return FittingGroup::eventFilter(watched, event);  // text dragged in: the line edit's own
    }
    // Exactly one local path, and a folder.
    QStringList folder = local_paths(mime);
    // Two folders, or a single file, leave the list empty, and answer_drag then gets nothing to
    // fill in. The size is tested first because front() needs an element; for the same reason the
    // callback may only run with a list that is not empty.
    if (folder.size() != 1 || !QFileInfo(folder.front()).isDir()) folder.clear();
    return answer_drag(event, folder, [line](const QStringList& paths) { line->setText(paths.front()); });
}

}  // namespace tabrova::gui
